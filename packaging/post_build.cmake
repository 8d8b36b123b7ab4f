# Run by cpack after it made the packages (CPACK_POST_BUILD_SCRIPTS): gives
# each .deb the Installed-Size that dpkg itself would compute.
foreach(_deb IN LISTS CPACK_PACKAGE_FILES)
  if(_deb MATCHES "\\.deb$")
    execute_process(COMMAND ${CPACK_BRIMWALL_PYTHON} ${CPACK_BRIMWALL_FILES_PY} fix-deb --deb ${_deb}
                    RESULT_VARIABLE _rc)
    if(NOT _rc EQUAL 0)
      message(FATAL_ERROR "could not set the Installed-Size of ${_deb}")
    endif()
  endif()
endforeach()
