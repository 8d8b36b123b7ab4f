# The maker's addresses and credit line: build settings in this one place.
# The program shows and opens them (the about panel and the crash mail, via
# the generated header ui/maker.h); the packaging writes the web page into
# the package's and the metainfo's fields. They go into links handed to the
# desktop, so each must be a plain address: checked here rather than escaped
# later.
set(BRIMWALL_HOMEPAGE "https://brimwall.example" CACHE STRING "The maker's web page for the program")
set(BRIMWALL_LINUX_PAGE "${BRIMWALL_HOMEPAGE}/linux" CACHE STRING
    "Download page of the Linux package (.deb)")
set(BRIMWALL_BUG_MAIL "bugs@brimwall.example" CACHE STRING "Address for bug reports and crash mails")
set(BRIMWALL_CREDIT "© Quarnel" CACHE STRING "Credit line of the about panel")

if(NOT BRIMWALL_BUG_MAIL MATCHES "^[A-Za-z0-9._+-]+@[A-Za-z0-9.-]+$")
  message(FATAL_ERROR "BRIMWALL_BUG_MAIL must be a plain mail address, got '${BRIMWALL_BUG_MAIL}'")
endif()
foreach(_page BRIMWALL_HOMEPAGE BRIMWALL_LINUX_PAGE)
  if(NOT ${_page} MATCHES "^https?://[A-Za-z0-9._~:/?#@!$&'()*+,;=%-]+$")
    message(FATAL_ERROR "${_page} must be an http(s) address without spaces or quotes")
  endif()
endforeach()
if(BRIMWALL_CREDIT MATCHES "[\"\\\\\n\r\t]")
  message(FATAL_ERROR "BRIMWALL_CREDIT must not hold quotes, backslashes or line breaks")
endif()
