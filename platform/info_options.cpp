#include "platform/info_options.h"

#include <cstdio>
#include <string>
#include <string_view>

namespace platform {

std::optional<int> answerInfoOption(int argc, const char* const* argv, std::string_view help,
                                    std::string_view version) {
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--") break;
    std::string_view answer;
    if (arg == "-h" || arg == "--help")
      answer = help;
    else if (arg == "--version")
      answer = version;
    else
      continue;
    std::fwrite(answer.data(), 1, answer.size(), stdout);
    return std::fflush(stdout) == 0 ? 0 : 1;
  }
  return std::nullopt;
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
      "Qt's own options (-platform NAME, -style NAME, ...) go to Qt.\n"
      "\n"
      "Environment: ";
  return text.append(environment);
}

}  // namespace platform
