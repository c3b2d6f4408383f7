/*
 * Reads a windowed program's command line in one pass over argv, sorting each argument into Qt's
 * own arguments, the program's operands, or a --help or --version answer that waits until the
 * whole line has been checked. qtArgument decides whether an argument belongs to Qt and whether it
 * takes the next one with it. usageError and answer do the printing and return the exit status.
 * The first usage error returns at once, so nothing printed on standard output precedes it.
 */
#include "platform/info_options.h"

#include <array>
#include <cstdio>
#include <string>
#include <string_view>

namespace platform {

namespace {

// Qt's own options as Qt documents them for QGuiApplication (the X11 ones included) and
// QApplication.
constexpr std::array<std::string_view, 12> kQtOptionsWithValue = {
    "-platform", "-platformpluginpath", "-platformtheme", "-plugin", "-qwindowgeometry", "-qwindowicon",
    "-qwindowtitle", "-session", "-display", "-geometry", "-style", "-stylesheet"};
constexpr std::array<std::string_view, 2> kQtFlags = {"-reverse", "-widgetcount"};
// These are matched by prefix, so "-style=fusion" is taken whole.
constexpr std::array<std::string_view, 3> kQtValueAttached = {"-style=", "-stylesheet=", "-qmljsdebugger="};

// None means not Qt's, Whole means the argument stands alone, and NeedsValue means the next
// argument goes to Qt with it.
enum class QtArgument { None, Whole, NeedsValue };

QtArgument qtArgument(std::string_view arg) {
  const std::string_view name = arg.starts_with("--") ? arg.substr(1) : arg;  // Qt reads "--style" as "-style"
  // Attached forms are checked before the exact names, so "-style=x" never reaches the "-style"
  // entry that would demand a value.
  for (std::string_view option : kQtValueAttached)
    if (name.starts_with(option)) return QtArgument::Whole;
  for (std::string_view option : kQtFlags)
    if (name == option) return QtArgument::Whole;
  for (std::string_view option : kQtOptionsWithValue)
    if (name == option) return QtArgument::NeedsValue;
  return QtArgument::None;
}

int usageError(const WindowProgram& program, const std::string& problem) {
  // The name and usage are string_views and need not be null-terminated, so they are printed with
  // explicit lengths.
  std::fprintf(stderr, "%.*s: %s\nUsage: %.*s\nTry '%.*s --help'.\n", int(program.name.size()),
               program.name.data(), problem.c_str(), int(program.usage.size()), program.usage.data(),
               int(program.name.size()), program.name.data());
  return 2;
}

int answer(std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  // A failed flush, for example on a closed standard output, gives status 1 instead of 0.
  return std::fflush(stdout) == 0 ? 0 : 1;
}

}  // namespace

WindowCommandLine readWindowCommandLine(int argc, char** argv, const WindowProgram& program) {
  WindowCommandLine line;
  // Qt reads argv[0] as the program's name, so it always comes first.
  if (argc > 0) line.qtArgv.push_back(argv[0]);
  std::optional<std::string_view> infoAnswer;
  bool optionsEnded = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    // A lone "-" counts as an operand.
    if (optionsEnded || arg == "-" || !arg.starts_with('-')) {
      // Checked before adding, so with mostOperands 1 the second operand is the error.
      if (line.operands.size() == program.mostOperands) {
        line.status = usageError(program, "unexpected argument '" + std::string(arg) + "'");
        return line;
      }
      line.operands.emplace_back(arg);
    } else if (arg == "--") {
      optionsEnded = true;
    } else if (arg == "-h" || arg == "--help") {
      // Only the first of --help and --version is kept, and it is printed after the loop so that a
      // later bad option still wins.
      if (!infoAnswer) infoAnswer = program.help;
    } else if (arg == "--version") {
      if (!infoAnswer) infoAnswer = program.version;
    } else if (const QtArgument kind = qtArgument(arg); kind != QtArgument::None) {
      line.qtArgv.push_back(argv[i]);
      if (kind == QtArgument::Whole) continue;
      if (i + 1 == argc) {
        line.status = usageError(program, "option '" + std::string(arg) + "' needs a value");
        return line;
      }
      // The value is passed as it is, even when it starts with '-'.
      line.qtArgv.push_back(argv[++i]);
    } else {
      line.status = usageError(program, "unknown option '" + std::string(arg) + "'");
      return line;
    }
  }
  if (infoAnswer) line.status = answer(*infoAnswer);
  // The count leaves out the terminating null: "prog -style fusion" gives qtArgc 3 and four
  // entries.
  line.qtArgc = static_cast<int>(line.qtArgv.size());
  line.qtArgv.push_back(nullptr);
  return line;
}

std::string windowProgramHelp(std::string_view usage, std::string_view description,
                              std::string_view environment) {
  std::string text = "Usage: ";
  text.append(usage).append("\n").append(description);
  text +=
      "\n"
      "Options:\n"
      "  -h, --help     this text\n"
      "      --version  the version\n"
      "Qt's own options (-platform NAME, -style NAME, ...) go to Qt; \"--\" ends the options.\n"
      "\n"
      "Environment: ";
  return text.append(environment);
}

}  // namespace platform
