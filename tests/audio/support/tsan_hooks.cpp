// ThreadSanitizer suppressions of the sound tests and their helper programs
// (compiled into each of them; the runtime asks for this before main).
//
// libpulse is not built with ThreadSanitizer: its lock-free free lists and
// atomics are invisible to it, so memory that libpulse recycles between its
// threads shows up as races in the calls it makes (memcpy, recvmsg, mutexes).
// (The tests keep to one libpulse client per process for the same reason.)
// The entries name libpulse's internal functions only (its I/O and memory
// recycling), never a frame of ours: races on our data, and the lock order of
// the main-loop mutex, stay visible.
extern "C" const char* __tsan_default_suppressions() {
  return "race:pa_iochannel_read_with_ancil_data\n"
         "race:pa_iochannel_write\n"
         "race:pa_srbchannel_read\n"
         "race:pa_srbchannel_write\n"
         "race:pa_mutex_lock\n";
}
