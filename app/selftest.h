#pragma once
// "--selftest": the limiter checks, then the settings checks, then the
// summary. Every check prints its line through con::printf and then its
// verdict with check().
namespace selftest {

// Prints "  OK\n" or "  FEHLER\n" and counts a failure.
void check(bool ok, int& failures);

void limiter_checks(int& failures);   // checks 1 to 18 and the load line
void settings_checks(int& failures);  // checks 19 to 29 in a throw-away directory

// Runs everything and prints the summary; returns the exit code (0 or 1).
int run();

}  // namespace selftest
