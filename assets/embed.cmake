# Turns a binary file into a C++ header with one constexpr byte array.
#   cmake -DIN=<file> -DOUT=<header> -DNS=<namespace> -DNAME=<array> -P embed.cmake
# Written through a temporary file and copied only when the content changed,
# so that an unchanged image does not rebuild everything that includes it.
file(READ "${IN}" _hex HEX)
string(LENGTH "${_hex}" _len)
math(EXPR _bytes "${_len} / 2")
# 16 bytes per line (CMake's regular expressions have no {n}).
string(REGEX REPLACE "(................................)" "\\1\n  " _arr "${_hex}")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," _arr "${_arr}")
get_filename_component(_src "${IN}" NAME)
file(WRITE "${OUT}.tmp"
  "// Generated at build time from ${_src}; do not edit.\n"
  "#pragma once\n#include <cstddef>\n\nnamespace ${NS} {\n\n"
  "inline constexpr unsigned char ${NAME}[${_bytes}] = {\n  ${_arr}\n};\n"
  "inline constexpr std::size_t ${NAME}Size = sizeof(${NAME});\n\n}  // namespace ${NS}\n")
file(COPY_FILE "${OUT}.tmp" "${OUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUT}.tmp")
