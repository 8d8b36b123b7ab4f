#pragma once
// The command line: the fixed option table, the help and version texts, and
// the first steps of main that answer the one-shot commands.
#include <optional>
#include <string>
#include <vector>

#include "version.h"

namespace cli {

using version::kBuild;
using version::kVersion;

// The 14 options the start-up path accepts, in this order.
extern const char* const kKnown[14];

bool has(const std::vector<std::string>& args, const char* name);

// The argument after the first occurrence of name that has a follower, taken
// unchanged (even when it begins with "--"); empty otherwise.
std::string arg_value(const std::vector<std::string>& args, const std::string& name);

void print_version();
void print_help();

// The first steps of main: version, help, the self-test and unknown options.
// Returns the exit code when the command line was answered here, nothing when
// the start-up has to continue.
std::optional<int> answer_one_shot(const std::vector<std::string>& args);

}  // namespace cli
