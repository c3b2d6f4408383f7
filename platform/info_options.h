// The command line of a program with windows, read before it starts anything: --help and
// --version are answered, Qt's own options are kept for Qt, and anything else is a usage error, all
// before Qt connects to a display, so they work without one.
#pragma once
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

struct WindowProgram {
  std::string_view name;     // as in its messages: "Korvane"
  std::string_view usage;    // the usage line without "Usage: "
  std::string_view help;     // printed for -h or --help
  std::string_view version;  // printed for --version
  std::size_t mostOperands;  // arguments that are not options, e.g. a FILE
};

struct WindowCommandLine {
  // Set when the program ends at once with this status: 0 when --help or --version was answered
  // on standard output, 2 when the usage error was told on standard error.
  std::optional<int> status;
  // For QApplication: the program's name and Qt's own options with their values, null-terminated,
  // pointing into the argv given. Qt takes its options out of them.
  int qtArgc = 0;
  std::vector<char*> qtArgv;
  // The other arguments in their order: those not starting with '-', and everything after "--".
  std::vector<std::string> operands;
};

// Sorts argv. Qt's own options are those Qt documents for QApplication and QGuiApplication
// (-platform NAME, -style NAME or -style=NAME, -reverse, ...), also written with "--" as Qt takes
// them. An unknown option, a Qt option without its value or more operands than the program takes
// is a usage error, whatever else the line holds; otherwise the first of --help and --version
// decides.
WindowCommandLine readWindowCommandLine(int argc, char** argv, const WindowProgram& program);

// The help text of a program with windows (Qt): its usage line, what it does, the options above
// and Qt's own, and the environment variables it reads.
std::string windowProgramHelp(std::string_view usage, std::string_view description,
                              std::string_view environment);

}  // namespace platform
