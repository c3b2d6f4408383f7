// canbus: watch, send and generate frames on a virtual CAN bus.
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "simulation/canbus/commands.h"
#include "simulation/canbus/frame_text.h"

namespace {

constexpr const char* kUsage =
    "usage: canbus dump [BUS] [--bitrate N]\n"
    "       canbus send [BUS] FRAME [--bitrate N]\n"
    "       canbus gen [BUS] --rate N --count N [--id ID] [--len N] [--extended] [--bitrate N]\n"
    "BUS defaults to can0, the bit rate to 125000. FRAME: 123#11223344, 1ABCDEF0#, 123#R\n";

int usageError(const std::string& message) {
  std::fprintf(stderr, "canbus: %s\n%s", message.c_str(), kUsage);
  return 2;
}

struct Arguments {
  std::string command;
  std::vector<std::string> positional;
  uint32_t bitrate = 125000;
  canbus::GenOptions gen;
  bool haveRate = false, haveCount = false;
};

// Fills args from argv; an empty string on success, else the complaint.
std::string parse(int argc, char** argv, Arguments& args) {
  if (argc < 2) return "missing command";
  args.command = argv[1];
  if (args.command != "dump" && args.command != "send" && args.command != "gen")
    return "unknown command \"" + args.command + "\"";
  const bool isGen = args.command == "gen";
  for (int i = 2; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg.rfind("--", 0) != 0 || arg == "--") {
      args.positional.push_back(arg);
      continue;
    }
    std::string name = arg, value;
    bool inlineValue = false;
    if (const auto eq = arg.find('='); eq != std::string::npos) {
      name = arg.substr(0, eq);
      value = arg.substr(eq + 1);
      inlineValue = true;
    }
    if (name == "--extended" && isGen && !inlineValue) {
      args.gen.extended = true;
      continue;
    }
    const bool known = name == "--bitrate" ||
                       (isGen && (name == "--rate" || name == "--count" || name == "--id" || name == "--len"));
    if (!known) return "unknown option \"" + arg + "\"";
    if (!inlineValue) {
      if (i + 1 >= argc) return "option " + name + " needs a value";
      value = argv[++i];
    }
    uint64_t v = 0;
    if (name == "--bitrate") {
      if (!canbus::parseNumber(value, 1, 0xFFFFFFFF, v)) return "bad bit rate \"" + value + "\"";
      args.bitrate = static_cast<uint32_t>(v);
    } else if (name == "--rate") {
      if (!canbus::parseNumber(value, 1, 100000000, v)) return "bad rate \"" + value + "\"";
      args.gen.rate = v;
      args.haveRate = true;
    } else if (name == "--count") {
      if (!canbus::parseNumber(value, 1, UINT64_MAX >> 1, v)) return "bad count \"" + value + "\"";
      args.gen.count = v;
      args.haveCount = true;
    } else if (name == "--id") {
      // Identifiers are hexadecimal, as in the frame notation.
      std::string hex = value.rfind("0x", 0) == 0 || value.rfind("0X", 0) == 0 ? value : "0x" + value;
      if (!canbus::parseNumber(hex, 0, 0x1FFFFFFF, v)) return "bad identifier \"" + value + "\"";
      args.gen.id = static_cast<uint32_t>(v);
    } else if (name == "--len") {
      if (!canbus::parseNumber(value, 0, 8, v)) return "bad length \"" + value + "\" (0 to 8)";
      args.gen.len = static_cast<uint8_t>(v);
    }
  }
  return {};
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  Arguments args;
  if (const std::string problem = parse(argc, argv, args); !problem.empty()) return usageError(problem);
  auto& pos = args.positional;

  if (args.command == "dump") {
    if (pos.size() > 1) return usageError("too many arguments");
    return canbus::runDump(pos.empty() ? sim::kDefaultBus : pos[0], args.bitrate);
  }
  if (args.command == "send") {
    if (pos.empty()) return usageError("missing frame");
    if (pos.size() > 2) return usageError("too many arguments");
    sim::BusFrame frame;
    std::string why;
    if (!canbus::parseFrame(pos.back(), frame, &why)) return usageError("bad frame \"" + pos.back() + "\": " + why);
    return canbus::runSend(pos.size() == 2 ? pos[0] : sim::kDefaultBus, args.bitrate, frame);
  }
  if (pos.size() > 1) return usageError("too many arguments");
  if (!args.haveRate || !args.haveCount) return usageError("gen needs --rate and --count");
  if (!args.gen.extended && args.gen.id > 0x7FF)
    return usageError("identifier above 7FF needs --extended");
  return canbus::runGen(pos.empty() ? sim::kDefaultBus : pos[0], args.bitrate, args.gen);
}
