/*
 * Checks parseBoardSet on board lines (comments, blank lines, ';' between boards, ',' or spaces
 * between buses, case and 0x in codes), its notes for unusable lines, the port counts of plain
 * models and its limits. It then runs the probe program to see the board set come from the
 * environment variable, from the runtime directory's varnkbx.conf, or from a default of one
 * two-port board.
 */
#include "simulation/varnkbx/board_set.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>

#include "platform/tests/support/forked_child.h"
#include "platform/tests/support/runtime_dir.h"
#include "platform/tests/support/scoped_env.h"

namespace {

using varnkbx::BoardSpec;
using varnkbx::parseBoardSet;

TEST(BoardSetting, ParsesModelsAndBuses) {
  std::vector<std::string> notes;
  // Lower-case codes, trailing comments and ',' between buses all parse. C200 before the ';' names
  // no bus, so its two ports get can0, as do the six ports C810 leaves unnamed.
  const auto boards = parseBoardSet(
      "# lab\n0xC400 can0 can0 can1,can1\n  c100 solo  # one port\n\nC200;C810 a b\n0x1234 x y z\n", &notes);
  EXPECT_TRUE(notes.empty());
  ASSERT_EQ(boards.size(), 5u);
  EXPECT_EQ(boards[0].modelCode, 0xC400);
  EXPECT_EQ(boards[0].portBuses, (std::vector<std::string>{"can0", "can0", "can1", "can1"}));
  EXPECT_EQ(boards[1].modelCode, 0xC100);
  EXPECT_EQ(boards[1].portBuses, (std::vector<std::string>{"solo"}));
  EXPECT_EQ(boards[2].portBuses, (std::vector<std::string>{"can0", "can0"}));  // ports without a bus
  EXPECT_EQ(boards[3].modelCode, 0xC810);
  EXPECT_EQ(boards[3].portBuses.size(), 8u);
  EXPECT_EQ(boards[3].portBuses[1], "b");
  EXPECT_EQ(boards[3].portBuses[7], "can0");
  EXPECT_EQ(boards[4].modelCode, 0x1234);  // not a plain model: one port per bus named
  EXPECT_EQ(boards[4].portBuses.size(), 3u);
}

TEST(BoardSetting, SkipsLinesItCannotUse) {
  std::vector<std::string> notes;
  // Five lines are dropped, each with its own note; only "C100 ok" survives, and the C100 with two
  // buses is among those dropped.
  const auto boards =
      parseBoardSet("C1000 can0\nC100 can0 can1\nC200 ../x\nhello\nC100 ok\nC200 a/b\n", &notes);
  ASSERT_EQ(boards.size(), 1u);
  EXPECT_EQ(boards[0].portBuses, (std::vector<std::string>{"ok"}));
  EXPECT_EQ(notes.size(), 5u);
}

TEST(BoardSetting, PlainModelsHaveTheirPortCounts) {
  const std::pair<uint16_t, unsigned> models[] = {
      {0xC100, 1}, {0xC110, 1}, {0xC150, 1}, {0xC180, 1}, {0xC200, 2}, {0xC210, 2}, {0xC250, 2},
      {0xC280, 2}, {0xC400, 4}, {0xC410, 4}, {0xC450, 4}, {0xC480, 4}, {0xC810, 8}, {0xC101, 0}, {0, 0}};
  for (auto [code, ports] : models) EXPECT_EQ(varnkbx::plainModelPorts(code), ports) << std::hex << code;
}

TEST(BoardSetting, UnknownModelHasAtMostEightPorts) {
  auto buses = [](int n) {
    std::string t;
    for (int i = 0; i < n; ++i) t += " b" + std::to_string(i);
    return t;
  };
  std::vector<std::string> notes;
  // Unknown models take their port count from their buses, up to eight; a line with nine or 300
  // buses is dropped.
  const auto boards = parseBoardSet("C999" + buses(8) + "\nC998" + buses(9) + "\nC997" + buses(300), &notes);
  ASSERT_EQ(boards.size(), 1u);
  EXPECT_EQ(boards[0].portBuses.size(), 8u);
  ASSERT_EQ(notes.size(), 2u);
  // Notes carry the line number of the line they reject.
  EXPECT_NE(notes[0].find("line 2: more buses than a board has ports"), std::string::npos) << notes[0];
}

TEST(BoardSetting, AtMost255Boards) {
  std::string text;
  for (int i = 0; i < 300; ++i) text += "C100;";
  // Three hundred boards on one line are capped at 255, and a null notes pointer is accepted.
  EXPECT_EQ(parseBoardSet(text, nullptr).size(), 255u);
}

// Runs the probe program with the environment variable set to `boards` (or unset).
std::string probe(const char* mode, const std::optional<std::string>& boards) {
  int out[2];
  if (pipe(out) != 0) return {};
  // Set here, not in the child: between fork and exec only async-signal-safe calls.
  const testsupport::ScopedEnv env("TQ500_VARNKBX_BOARDS", boards ? boards->c_str() : nullptr);
  // The child only redirects stdout into the pipe and execs; exit code 127 reports a failed exec.
  const pid_t pid = testsupport::forkToExec();
  if (pid == 0) {
    dup2(out[1], 1);
    close(out[0]);
    close(out[1]);
    execl(VARNKBX_PROBE_PATH, VARNKBX_PROBE_PATH, mode, nullptr);
    _exit(127);
  }
  // Closing the parent's write end lets read see end of file once the child exits.
  close(out[1]);
  std::string text;
  char buf[256];
  ssize_t n;
  while ((n = read(out[0], buf, sizeof buf)) > 0) text.append(buf, static_cast<size_t>(n));
  close(out[0]);
  int status = 0;
  // Reaps the child; its exit status is ignored and only its output is compared.
  waitpid(pid, &status, 0);
  return text;
}

class BoardSettingSource : public ::testing::Test {
 protected:
  testsupport::RuntimeDir dir;
  void writeFile(const std::string& text) { std::ofstream(dir.path() / "varnkbx.conf") << text; }
};

TEST_F(BoardSettingSource, WithoutSettingOneTwoPortBoard) {
  EXPECT_EQ(probe("list", std::nullopt), "1\n0 C200 2\n");
}

TEST_F(BoardSettingSource, DefaultBoardLoopsPortOneToPortTwo) {
  EXPECT_EQ(probe("loop", std::nullopt), "0 321 2 ABCD\n");
}

TEST_F(BoardSettingSource, FileInRuntimeDirectory) {
  writeFile("C400 a a b b\nC110\n");
  EXPECT_EQ(probe("list", std::nullopt), "2\n0 C400 4\n1 C110 1\n");
}

TEST_F(BoardSettingSource, VariableBeforeFile) {
  writeFile("C400\n");
  EXPECT_EQ(probe("list", std::string("C810;C250 x")), "2\n0 C810 8\n1 C250 2\n");
  // A variable set to empty means no boards: neither the file nor the default is used.
  EXPECT_EQ(probe("list", std::string("")), "0\n");  // set but empty: no boards
}

}  // namespace
