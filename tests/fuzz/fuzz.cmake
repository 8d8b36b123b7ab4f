# The libFuzzer targets of the settings storage (clang only). Included from
# the root when BRIMWALL_FUZZ is ON; the settings library is compiled with
# coverage feedback and the sanitizers, everything else stays as it is.
if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  message(FATAL_ERROR "BRIMWALL_FUZZ needs clang (CXX=clang++)")
endif()
set(_bw_fuzz_flags -fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=all
                   -fno-omit-frame-pointer)
target_compile_options(bw_settings PRIVATE ${_bw_fuzz_flags})
foreach(_t deserialize parse_params clean_name decrypt)
  add_executable(fuzz_${_t} ${CMAKE_CURRENT_LIST_DIR}/fuzz_${_t}.cpp)
  target_compile_options(fuzz_${_t} PRIVATE ${_bw_fuzz_flags})
  target_link_options(fuzz_${_t} PRIVATE -fsanitize=fuzzer,address,undefined)
  target_link_libraries(fuzz_${_t} PRIVATE bw_settings)
  set_target_properties(fuzz_${_t} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/fuzz)
endforeach()
