#pragma once
// The guard process: a child forked at start-up that repairs the sound
// routing (default device back, our sink unloaded) when the program dies
// while the limiter is in the path.
//
// Pipe protocol, parent to child, one line each ("\n"-terminated); a line
// equal to the previous one is not sent again; the child never answers:
//   | line         | sent by               | child state after it            |
//   |--------------|-----------------------|---------------------------------|
//   | "A " device  | guard::armed(device)  | armed, restore = device         |
//   | "D"          | guard::disarmed()     | disarmed                        |
//   | "Q"          | guard::stop()         | quit: end of file repairs nothing|
//   | other        | -                     | unchanged                       |
// At end of file: armed and not quit -> audio::rescue(restore); then _exit(0).
#include <cstddef>
#include <string>

namespace guard {

void start();                             // main thread, before the settings
void armed(const std::string& device);    // control thread
void disarmed();                          // control thread
void stop();                              // main thread; safe twice

// What the child knows, and how it takes in one chunk read from the pipe
// (complete lines are acted on, a partial line waits for the next chunk).
struct ChildState {
  std::string line;
  std::string restore;
  bool armed = false;
  bool quit = false;
};
void child_feed(ChildState* st, const char* data, size_t n);

// The child's loop on the read end. Never returns.
[[noreturn]] void child(int fd);

}  // namespace guard
