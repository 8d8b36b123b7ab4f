# Run by cpack after it made the packages (CPACK_POST_BUILD_SCRIPTS):
# finishes each .deb as Debian's own tools would (files.py finish-deb): the
# programs' needless sections stripped, dpkg's Installed-Size.
foreach(_deb IN LISTS CPACK_PACKAGE_FILES)
  if(_deb MATCHES "\\.deb$")
    execute_process(COMMAND ${CPACK_BRIMWALL_PYTHON} ${CPACK_BRIMWALL_FILES_PY} finish-deb --deb ${_deb} --strip ${CPACK_BRIMWALL_STRIP}
                    RESULT_VARIABLE _rc)
    if(NOT _rc EQUAL 0)
      message(FATAL_ERROR "could not finish ${_deb}")
    endif()
  endif()
endforeach()
