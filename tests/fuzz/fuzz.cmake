# The libFuzzer targets of the settings storage (clang only). Included from
# the root when BRIMWALL_FUZZ is ON. The settings sources are compiled once
# more, with coverage feedback and the sanitizers, into a library of their
# own, so the program built beside them stays uninstrumented.
if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  message(FATAL_ERROR "BRIMWALL_FUZZ needs clang (CXX=clang++)")
endif()
set(_bw_fuzz_flags -fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=all
                   -fno-omit-frame-pointer)
file(GLOB _bw_fuzz_settings_src CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/settings/*.cpp)
add_library(bw_fuzz_settings STATIC ${_bw_fuzz_settings_src})
target_compile_options(bw_fuzz_settings PRIVATE ${_bw_fuzz_flags})
target_compile_definitions(bw_fuzz_settings PRIVATE BRIMWALL_SEAL_KEY_HEX="${BRIMWALL_SEAL_KEY_HEX}")
target_include_directories(bw_fuzz_settings PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(bw_fuzz_settings PUBLIC bw_dsp bw_platform PkgConfig::SODIUM)
foreach(_t deserialize parse_params clean_name decrypt)
  add_executable(fuzz_${_t} ${CMAKE_CURRENT_LIST_DIR}/fuzz_${_t}.cpp)
  target_compile_options(fuzz_${_t} PRIVATE ${_bw_fuzz_flags})
  target_link_options(fuzz_${_t} PRIVATE -fsanitize=fuzzer,address,undefined)
  target_link_libraries(fuzz_${_t} PRIVATE bw_fuzz_settings)
  set_target_properties(fuzz_${_t} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/fuzz)
endforeach()
