#pragma once
// The log of the current run: "hh:mm:ss LEVEL message", flushed per line, and
// the last 500 lines in memory. Every function takes the one logger mutex for
// its whole duration; callable from any thread (not from signal handlers).
#include <cstddef>
#include <string>
#include <vector>

namespace logger {

void init(const std::string& dir, const std::string& name);
void shutdown();
std::string file_path();
void info(const std::string& msg);
void warn(const std::string& msg);
void error(const std::string& msg);
std::vector<std::string> tail(size_t n);

}  // namespace logger
