// canbus and tq500drv as a user types them: exit status, what they say, and whether anything
// appears in the runtime directory.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "card-driver/tests/host_process.h"
#include "platform/tests/support/runtime_dir.h"
#include "platform/tests/support/spawned_process.h"
#include "simulation/virtual_bus.h"

namespace {

namespace fs = std::filesystem;

// Returns the whole file as one string.
std::string readFile(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// status stays -1 until waitExit() fills it.
struct ToolRun {
  int status = -1;
  std::string out, err;
};

// Runs the program to its end with standard output and error apart, in files of `dir`.
ToolRun runTool(const char* program, const std::vector<std::string>& args, const fs::path& dir) {
  std::vector<std::string> argv{program};
  argv.insert(argv.end(), args.begin(), args.end());
  const fs::path out = dir / "tool.out", err = dir / "tool.err";
  testsupport::SpawnedProcess tool(argv, {.file = out.string(), .fd = -1, .errorFile = err.string()});
  ToolRun r;
  r.status = tool.waitExit();
  r.out = readFile(out);
  r.err = readFile(err);
  return r;
}

// Each search resumes after the inserted text, so a replacement that contains from is not replaced
// again. Example: "{dir}" becomes the directory path exactly once per occurrence.
void replaceAll(std::string& text, const std::string& from, const std::string& to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
}

struct Case {
  const char* program;
  std::vector<std::string> args;
  int status;
  const char* err;  // a piece of standard error, "{dir}" the runtime directory; "" = nothing there
  const char* out;  // a piece of standard output
  const char* path;  // below the runtime directory: a file that must appear, or must not
  // true means path must exist after the run; false means it must not.
  bool appears;
};

// Every case runs in a runtime directory of its own in which bus can0 exists, as when tq500drv runs.
TEST(CommandLine, BothToolsAnswerLikeTheirNeighbours) {
  // Help and version requests exit 0, usage mistakes exit 2, and an unknown bus exits 1. Cases
  // whose path is buses/can0 with appears true check that a refused call leaves the existing bus
  // in place.
  const Case cases[] = {
      {CANBUS_PATH, {"--help"}, 0, "", "usage: canbus gen", "buses/--help", false},
      {CANBUS_PATH, {"dump", "-h"}, 0, "", "usage: canbus dump", "buses/-h", false},
      {CANBUS_PATH, {"dump", "--help"}, 0, "", "Prints every frame", "buses/--help", false},
      {CANBUS_PATH, {"send", "--help"}, 0, "", "usage: canbus send", "buses/--help", false},
      {CANBUS_PATH, {"gen", "-h"}, 0, "", "--extended", "buses/-h", false},
      {CANBUS_PATH, {"--version"}, 0, "", "canbus (TQ500 CAN software set) ", "buses/--version", false},
      {CANBUS_PATH, {"send", "--version"}, 0, "", "canbus (TQ500", "buses/--version", false},
      {CANBUS_PATH, {}, 2, "canbus: missing command\nusage: canbus dump", "", "buses/can0", true},
      {CANBUS_PATH, {"fly"}, 2, "unknown command 'fly'", "", "buses/fly", false},
      {CANBUS_PATH, {"-x"}, 2, "unknown option '-x'", "", "buses/-x", false},
      // A typo in the bus name fails instead of sending into a new bus nobody hears.
      {CANBUS_PATH, {"send", "can1", "123#11"}, 1, "no bus 'can1' in {dir} (buses there: can0)", "", "buses/can1",
       false},
      {CANBUS_PATH, {"gen", "can1", "--rate", "10", "--count", "1"}, 1, "no bus 'can1' in {dir}", "", "buses/can1",
       false},
      {CANBUS_PATH, {"send", "can0", "123#11"}, 0, "", "", "buses/can0", true},
      {CANBUS_PATH, {"send", "--", "123#11"}, 0, "", "", "buses/--", false},
      {CANBUS_PATH, {"send", "123#11", "--bitrate", "500000"}, 0, "", "", "buses/123#11", false},
      {CANBUS_PATH, {"send", "--", "-x", "123#11"}, 2, "bad bus name '-x'", "", "buses/-x", false},
      {CANBUS_PATH, {"dump", "--", "-h"}, 2, "bad bus name '-h'", "", "buses/-h", false},
      {CANBUS_PATH, {"send", "../etc", "123#11"}, 2, "bad bus name '../etc'", "", "buses/can0", true},
      {CANBUS_PATH, {"send", "can0", "123#11", "extra"}, 2, "unexpected argument 'extra'\nusage: canbus send", "",
       "buses/extra", false},
      {CANBUS_PATH, {"send", "-x", "123#11"}, 2, "unknown option '-x'\nusage: canbus send", "", "buses/-x", false},
      {CANBUS_PATH, {"dump", "--extended"}, 2, "unknown option '--extended'\nusage: canbus dump", "",
       "buses/--extended", false},
      {CANBUS_PATH, {"send", "123#11", "--bitrate"}, 2, "option '--bitrate' needs a value", "", "buses/can0", true},
      {CANBUS_PATH, {"gen", "--rate", "10", "--count", "1", "--extended=yes"}, 2,
       "option '--extended=yes' takes no value", "", "buses/can0", true},
      {CANBUS_PATH, {"send", "123#112"}, 2, "bad frame '123#112'", "", "buses/can0", true},
      {CANBUS_PATH, {"gen", "--rate", "10"}, 2, "gen needs --rate and --count\nusage: canbus gen", "", "buses/can0",
       true},
      {TQ500DRV_PATH, {"--help"}, 0, "", "Usage: tq500drv", "cards", false},
      {TQ500DRV_PATH, {"-h"}, 0, "", "--card SPEC", "cards", false},
      {TQ500DRV_PATH, {"--version"}, 0, "", "tq500drv (TQ500 CAN software set) ", "cards", false},
      {TQ500DRV_PATH, {"extra"}, 2, "unexpected argument 'extra'", "", "cards", false},
      {TQ500DRV_PATH, {"--bogus"}, 2, "unknown option '--bogus'\nTry 'tq500drv --help'.", "", "cards", false},
      {TQ500DRV_PATH, {"--bus"}, 2, "option '--bus' needs a value", "", "cards", false},
      // Every option is checked before any card (and its state) is created.
      {TQ500DRV_PATH, {"--bus", "bad bus"}, 2, "bad bus name 'bad bus'", "", "cards", false},
      {TQ500DRV_PATH, {"--card", "9030:1:bus=-x"}, 2, "bad bus name '-x'", "", "cards", false},
      {TQ500DRV_PATH, {"--card", "9030:1", "--card", "strided:1"}, 2, "two cards with switch number 1", "", "cards",
       false},
  };
  for (const auto& c : cases) {
    // A fresh directory per case keeps files made by one case from satisfying or breaking the
    // next.
    testsupport::RuntimeDir dir;
    // Keeps can0 attached for the whole run, as a running tq500drv would.
    auto driverBus = sim::BusNode::attach("can0");
    // Builds the trace text, for example "canbus 'send' 'can0' '123#11'", from the program's file
    // name and quoted arguments.
    std::string call = fs::path(c.program).filename().string();
    for (const auto& a : c.args) call += " '" + a + "'";
    SCOPED_TRACE(call);

    const ToolRun r = runTool(c.program, c.args, dir.path());
    std::string err = c.err;
    replaceAll(err, "{dir}", dir.path().string());
    EXPECT_EQ(r.status, c.status) << r.err;
    // An empty err demands a completely empty standard error; otherwise err must occur somewhere
    // in it.
    if (err.empty())
      EXPECT_EQ(r.err, "");
    else
      EXPECT_NE(r.err.find(err), std::string::npos) << r.err;
    // An empty out is always found, so such cases place no demand on standard output.
    EXPECT_NE(r.out.find(c.out), std::string::npos) << r.out;
    EXPECT_EQ(fs::exists(dir.path() / c.path), c.appears) << c.path;
  }
}

// The second host must exit 1, say which directory is taken, and create no card state. The first
// must keep its single device and stop cleanly with status 0.
TEST(CommandLine, ASecondDriverHostSaysWhoHoldsTheRuntimeDirectory) {
  testsupport::RuntimeDir dir;
  {
    host::Process first(dir.path().string(), {"--card", "9030:1"});
    ASSERT_TRUE(first.waitForDevices(1)) << first.output();
    const ToolRun second = runTool(TQ500DRV_PATH, {"--card", "9030:2"}, dir.path());
    EXPECT_EQ(second.status, 1);
    EXPECT_NE(second.err.find("tq500drv: another tq500drv already runs in " + dir.path().string()), std::string::npos)
        << second.err;
    // card2 would be the state of the refused host's card; it must not have been created.
    EXPECT_FALSE(fs::exists(dir.path() / "cards" / "card2"));
    EXPECT_EQ(first.devices().size(), 1u);
    EXPECT_EQ(first.stop(SIGTERM), 0);
  }
  // Its end frees the directory for the next one.
  host::Process next(dir.path().string(), {"--card", "9030:2"});
  // first has been destroyed at the end of its block, so a new host on the same directory must
  // start and present its device.
  EXPECT_TRUE(next.waitForDevices(1)) << next.output();
}

}  // namespace
