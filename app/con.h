#pragma once
// Console output: unbuffered, straight to standard output (fd 1); why the
// program will not start goes to standard error (error). Console texts are
// German and fixed.
#include <string>

namespace con {

void print(const std::string& text);
void error(const std::string& text);
void printf(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

}  // namespace con
