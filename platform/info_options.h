// The options a program answers on the terminal before it starts anything: --help and --version.
// The programs with windows answer them before they connect to a display, so they work without
// one.
#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace platform {

// For -h or --help, prints `help`; for --version, prints `version`; the first of them on the
// command line decides, and "--" ends the options. Both go to standard output. Gives the exit
// status (0) when it answered, nothing when the program goes on.
std::optional<int> answerInfoOption(int argc, const char* const* argv, std::string_view help,
                                    std::string_view version);

// The help text of a program with windows (Qt): its usage line, what it does, the options above
// and Qt's own, and the environment variables it reads.
std::string windowProgramHelp(std::string_view usage, std::string_view description,
                              std::string_view environment);

}  // namespace platform
