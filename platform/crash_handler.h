#pragma once
// A short plain-text report when the program dies from a fatal signal, and
// the report of the previous run at the next start. install, set_log_path and
// set_report_path are called from main during start-up, before any other
// thread exists; the handler reads their buffers without locks.
#include <string>

namespace crash_handler {

void install();  // early report in $XDG_RUNTIME_DIR, $TMPDIR or /tmp
void set_log_path(const std::string& path);
// Moves a report left at the previous path (an early crash) to the new one.
void set_report_path(const std::string& path);
std::string report_path();
// The report of an earlier crash (at most 256 KiB and one piece); false when
// there is none or it is empty. The file stays until clear_report.
bool pending_report(std::string* text);
void clear_report();

}  // namespace crash_handler
