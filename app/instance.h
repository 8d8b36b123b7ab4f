#pragma once
// The running instance as the lock file tells it (the lock is taken at start,
// see main.cpp): whether one holds the lock, and its process id.
#include <sys/types.h>

namespace instance {

// True while another process holds the instance lock of this configuration
// directory; *pid (when given) gets the id it wrote, 0 when none is readable.
// Only looks: never takes the lock, never creates the file.
bool running(pid_t* pid = nullptr);

}  // namespace instance
