#include "app/con.h"

#include <unistd.h>

#include <cstdarg>
#include <cstdio>

namespace con {

namespace {

void write_all(const char* data, size_t size, int fd = 1) {
  while (size > 0) {
    ssize_t n = ::write(fd, data, size);
    if (n <= 0) return;  // a write error ends the output silently
    data += n;
    size -= static_cast<size_t>(n);
  }
}

}  // namespace

void print(const std::string& text) { write_all(text.data(), text.size()); }

void error(const std::string& text) { write_all(text.data(), text.size(), 2); }

void printf(const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  va_list again;
  va_copy(again, args);
  int needed = std::vsnprintf(nullptr, 0, fmt, args);
  va_end(args);
  if (needed > 0) {
    std::string text(static_cast<size_t>(needed) + 1, '\0');
    std::vsnprintf(text.data(), text.size(), fmt, again);
    text.resize(static_cast<size_t>(needed));
    write_all(text.data(), text.size());
  }
  va_end(again);
}

}  // namespace con
