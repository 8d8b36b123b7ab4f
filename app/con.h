#pragma once
// Console output: unbuffered, straight to standard output (fd 1), never to
// standard error. Console texts are German and fixed.
#include <string>

namespace con {

void print(const std::string& text);
void printf(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

}  // namespace con
