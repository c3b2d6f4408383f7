// canbus: watch, send and generate frames on a virtual CAN bus.
#include <getopt.h>

#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/number_text.h"
#include "simulation/bus_memory.h"
#include "simulation/canbus/commands.h"
#include "simulation/canbus/frame_text.h"

namespace {

// Each command has a name that is matched against argv[1], a usage line printed with errors and
// with --help, and help text printed only with --help.
struct Command {
  const char* name;
  const char* usage;
  const char* help;
};

constexpr Command kCommands[] = {
    {"dump", "usage: canbus dump [--bitrate N] [BUS]\n",
     "Prints every frame of the bus until Ctrl+C; waits for a bus that does not exist yet.\n"},
    {"send", "usage: canbus send [--bitrate N] [BUS] FRAME\n",
     "Sends one frame. FRAME: 123#11223344 (11-bit), 1ABCDEF0# (29-bit), 123#R (remote).\n"},
    {"gen", "usage: canbus gen --rate N --count N [--id ID] [--len N] [--extended] [--bitrate N] [BUS]\n",
     "Sends COUNT frames at RATE frames/s; frame i carries i in its data bytes.\n"
     "  --id ID       hexadecimal identifier (default 100)\n"
     "  --len N       data bytes, 0 to 8 (default 8)\n"
     "  --extended    29-bit identifier\n"},
};

// These are the options that every command shares; they are printed after the command's own help.
constexpr const char* kCommon =
    "  --bitrate N   bit rate of this node (default 125000); only frames of the same rate are heard\n"
    "  -h, --help    this text\n"
    "  --version     the version\n"
    "BUS defaults to can0.\n";

void printOverview(FILE* to) {
  for (const auto& c : kCommands) std::fputs(c.usage, to);
  std::fputs("Run 'canbus COMMAND --help' for a command's options.\n", to);
}

// Usage errors exit 2, as with the GNU tools; the usage of the command (or all of them) follows.
int usageError(const Command* command, const std::string& message) {
  std::fprintf(stderr, "canbus: %s\n", message.c_str());
  if (command) {
    std::fputs(command->usage, stderr);
    std::fprintf(stderr, "Try 'canbus %s --help'.\n", command->name);
  } else {
    printOverview(stderr);
  }
  return 2;
}

int printVersion() {
  std::printf("canbus (TQ500 CAN software set) %s\n", TQ500_VERSION);
  return 0;
}

// Long-only options get codes from 256 up, so they can never clash with a short option character
// such as 'h'.
enum Option { kBitrate = 256, kVersion, kRate, kCount, kId, kLen, kExtended };

struct Arguments {
  std::vector<std::string> positional;
  uint32_t bitrate = 125000;
  canbus::GenOptions gen;
  // These flags record that --rate and --count were given; main refuses gen unless both are set.
  bool haveRate = false, haveCount = false;
  bool help = false, version = false;
};

// Fills args from the command's arguments (argv[0] is the command); empty on success, else the
// complaint.
std::string parse(int argc, char** argv, bool isGen, Arguments& args) {
  // The table is built per call, so only gen accepts --rate, --count, --id, --len and --extended;
  // the other commands report them as unknown.
  std::vector<option> options = {{"bitrate", required_argument, nullptr, kBitrate},
                                 {"help", no_argument, nullptr, 'h'},
                                 {"version", no_argument, nullptr, kVersion}};
  if (isGen) {
    options.insert(options.end(), {{"rate", required_argument, nullptr, kRate},
                                   {"count", required_argument, nullptr, kCount},
                                   {"id", required_argument, nullptr, kId},
                                   {"len", required_argument, nullptr, kLen},
                                   {"extended", no_argument, nullptr, kExtended}});
  }
  // getopt_long needs an all-zero entry to end the table.
  options.push_back({nullptr, 0, nullptr, 0});

  // With opterr at 0, getopt prints nothing of its own, and the leading ':' in the option string
  // makes a missing value return ':' instead of '?'. Both cases therefore end up in this
  // function's own wording.
  opterr = 0;
  int c;
  while ((c = getopt_long(argc, argv, ":h", options.data(), nullptr)) != -1) {
    const std::string value = optarg ? optarg : "";
    // This is read only in the ':' and default cases, where no separate value was consumed, so it
    // is the option as the user typed it.
    const std::string given = argv[optind - 1];
    std::optional<uint64_t> v;
    switch (c) {
      case 'h': args.help = true; break;
      case kVersion: args.version = true; break;
      case kBitrate:
        if (!(v = platform::parseNumber(value, 1, 0xFFFFFFFF))) return "bad bit rate '" + value + "'";
        args.bitrate = static_cast<uint32_t>(*v);
        break;
      case kRate:
        if (!(v = platform::parseNumber(value, 1, 100000000))) return "bad rate '" + value + "'";
        args.gen.rate = *v;
        args.haveRate = true;
        break;
      case kCount:
        if (!(v = platform::parseNumber(value, 1, UINT64_MAX >> 1))) return "bad count '" + value + "'";
        args.gen.count = *v;
        args.haveCount = true;
        break;
      case kId: {
        // Identifiers are hexadecimal, as in the frame notation.
        const bool prefixed = value.rfind("0x", 0) == 0 || value.rfind("0X", 0) == 0;
        if (!(v = platform::parseNumber(prefixed ? value : "0x" + value, 0, 0x1FFFFFFF)))
          return "bad identifier '" + value + "'";
        args.gen.id = static_cast<uint32_t>(*v);
        break;
      }
      case kLen:
        if (!(v = platform::parseNumber(value, 0, 8))) return "bad length '" + value + "' (0 to 8)";
        args.gen.len = static_cast<uint8_t>(*v);
        break;
      case kExtended: args.gen.extended = true; break;
      case ':': return "option '" + given + "' needs a value";
      // getopt_long sets optopt for a known long option that was given "=value"; for an unknown
      // long option optopt is 0, which selects the other message.
      default:
        // A known long option given a value it does not take, or an unknown option.
        if (given.starts_with("--"))
          return optopt ? "option '" + given + "' takes no value" : "unknown option '" + given + "'";
        // Only a short option other than -h reaches this point; for example, "-x" gives "unknown
        // option '-x'".
        return std::string("unknown option '-") + static_cast<char>(optopt) + "'";
    }
  }
  // GNU getopt_long moves the non-option arguments to the end, so everything from optind on is
  // positional, even when options followed it on the command line.
  for (int i = optind; i < argc; ++i) args.positional.emplace_back(argv[i]);
  return {};
}

// Checks the bus argument as a usage error (exit 2) before anything touches the runtime directory.
std::string checkBus(const std::string& bus) {
  if (sim::isValidBusName(bus)) return {};
  return "bad bus name '" + bus + "' (1 to 64 of A-Z a-z 0-9 _ . -, not starting with '-')";
}

}  // namespace

int main(int argc, char** argv) {
  // With no command, the overview of all commands follows the message, and the exit status is 2.
  if (argc < 2) return usageError(nullptr, "missing command");
  const std::string_view first = argv[1];
  // Help and version are recognised before a command only when they are the very first argument.
  if (first == "-h" || first == "--help") {
    printOverview(stdout);
    return 0;
  }
  if (first == "--version") return printVersion();
  const Command* command = nullptr;
  for (const auto& c : kCommands)
    if (first == c.name) command = &c;
  // A leading '-' here means an option came before any command; for example, "canbus --bitrate 1
  // dump" reports an unknown option '--bitrate'.
  if (!command)
    return usageError(nullptr, (first.starts_with("-") ? "unknown option '" : "unknown command '") +
                                   std::string(first) + "'");
  const std::string name = command->name;

  Arguments args;
  // Passing argv + 1 makes the command name play the part of argv[0] for getopt_long, so option
  // parsing starts right after it.
  if (const std::string problem = parse(argc - 1, argv + 1, name == "gen", args); !problem.empty())
    return usageError(command, problem);
  // Help and version are handled before the positional checks, so "canbus send --help" works
  // without a frame.
  if (args.help) {
    std::fputs(command->usage, stdout);
    std::fputs(command->help, stdout);
    std::fputs(kCommon, stdout);
    return 0;
  }
  if (args.version) return printVersion();

  auto& pos = args.positional;
  // send takes BUS and FRAME, the other commands only BUS; the first argument past that limit is
  // the one named in the error.
  const size_t most = name == "send" ? 2 : 1;
  if (pos.size() > most) return usageError(command, "unexpected argument '" + pos[most] + "'");
  if (name == "send" && pos.empty()) return usageError(command, "missing frame");
  // For send, the frame is always the last argument, so a single positional argument means no bus
  // was given: "canbus send 123#11" uses the default bus.
  const size_t busArgs = name == "send" ? pos.size() - 1 : pos.size();
  const std::string bus = busArgs ? pos[0] : sim::kDefaultBus;
  if (const std::string problem = checkBus(bus); !problem.empty()) return usageError(command, problem);

  if (name == "dump") return canbus::runDump(bus, args.bitrate);
  if (name == "send") {
    sim::BusFrame frame;
    std::string why;
    if (!canbus::parseFrame(pos.back(), frame, &why))
      return usageError(command, "bad frame '" + pos.back() + "': " + why);
    return canbus::runSend(bus, args.bitrate, frame);
  }
  // gen's own checks run after the bus check, so a bad bus name is reported first.
  if (!args.haveRate || !args.haveCount) return usageError(command, "gen needs --rate and --count");
  // For example, "--id 800" without --extended passed parsing, which checked only the 29-bit
  // limit, and is refused here.
  if (!args.gen.extended && args.gen.id > 0x7FF) return usageError(command, "identifier above 7FF needs --extended");
  return canbus::runGen(bus, args.bitrate, args.gen);
}
