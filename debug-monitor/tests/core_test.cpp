// What needs no widget: the debug-text rule and the binding of the card library, against the
// recording fake library.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "debug-monitor/board_control.h"
#include "debug-monitor/debug_text.h"
#include "debug-monitor/log_file.h"
#include "debug-monitor/tests/log_texts.h"
#include "debug-monitor/tests/qt_free_support.h"

namespace monitortest {
namespace {

using monitor::BoardControl;
using monitor::BoardEntry;

// Copies the characters of s into a byte vector and, unless nul is false, appends a zero byte, so
// the "count" noted in the tests is s.size() + 1 with the NUL and s.size() without it: 100 'x'
// gives 101 bytes.
std::vector<uint8_t> bytes(const std::string& s, bool nul = true) {
  std::vector<uint8_t> b(s.begin(), s.end());
  if (nul) b.push_back(0);
  return b;
}

// 101 bytes is the largest count accepted, and all 100 characters before the NUL come back.
TEST(DebugText, HundredCharactersAreTaken) {
  const std::string text(100, 'x');
  EXPECT_EQ(monitor::takeDebugText(bytes(text)), text);  // count 101
}

// 101 characters and the NUL make 102 bytes, one past the bound; refusal is an empty optional,
// which is told apart from an empty string.
TEST(DebugText, LongerCountsAreRefused) {
  EXPECT_FALSE(monitor::takeDebugText(bytes(std::string(101, 'x'))).has_value());  // count 102
  EXPECT_FALSE(monitor::takeDebugText(bytes(std::string(500, 'x'))).has_value());
}

// An empty vector (count zero) and a lone NUL (count one) both give an empty string, not a
// refusal.
TEST(DebugText, CountsZeroAndOneGiveNothing) {
  EXPECT_EQ(monitor::takeDebugText({}), std::string());
  EXPECT_EQ(monitor::takeDebugText(bytes("")), std::string());
}

// 101 'y' without a NUL is still count 101 and is taken whole, so the bound is on bytes received.
// A zero inside the bytes ends the text, so "c" after the first NUL is dropped.
TEST(DebugText, ATextWithoutItsNulIsTerminatedByTheZeroedBuffer) {
  EXPECT_EQ(monitor::takeDebugText(bytes(std::string(101, 'y'), false)), std::string(101, 'y'));
  EXPECT_EQ(monitor::takeDebugText(bytes("abc", false)), "abc");
  const std::vector<uint8_t> early = {'a', 'b', 0, 'c', 0};
  EXPECT_EQ(monitor::takeDebugText(early), "ab");
}

// 213 '=' followed by CR LF makes 215 bytes; 9999 lines are within the limit and 10000 exceed it.
TEST(DebugText, SeparatorAndLineLimit) {
  const std::string separator = monitor::separatorText();
  EXPECT_EQ(separator.size(), 215u);
  EXPECT_EQ(separator.substr(0, 213), std::string(213, '='));
  EXPECT_EQ(separator.substr(213), "\r\n");
  EXPECT_FALSE(monitor::exceedsLineLimit(9999));
  EXPECT_TRUE(monitor::exceedsLineLimit(10000));
}

// The lines a file makes in the log: its breaks as the view makes them, what follows the last one,
// and a line for every 100 characters begun; a line over 1,000 characters is refused.
TEST(LogFile, LinesAsTheLogCountsThem) {
  // 100 characters fill one line exactly, so 101 characters need a second one.
  const std::string hundred(100, 'y');
  const struct {
    std::string bytes;
    std::optional<std::size_t> lines;
  } cases[] = {
      {"", 1},
      {"abc", 1},
      {"a\r\nb", 2},          // CR LF is one break
      {"a\rb\nc", 3},         // and so are CR and LF alone
      {"a\n\rb", 3},          // LF CR is two
      {"a\r\n", 2},           // the empty line after the last break counts
      {"\r\r\n\n", 4},
      {hundred, 1},
      {hundred + "y", 2},
      {hundred + "\r\n" + hundred, 2},
      {std::string(1000, 'y'), 10},
      {std::string(1001, 'y'), std::nullopt},
      {"a\r\n" + std::string(1001, 'y') + "\r\nb", std::nullopt},
      {std::string(1000, '\0') + "\n" + std::string(1000, '\t'), 20},  // every byte is a character
  };
  for (const auto& c : cases) {
    // Only the first 24 bytes are printed, escaped, with the full size, because some cases run to
    // thousands of bytes. Worked case: 1000 NULs make 10 lines, the LF ends them, and 1000 tabs
    // make 10 more, so 20.
    SCOPED_TRACE(testing::PrintToString(c.bytes.substr(0, 24)) + " of " + std::to_string(c.bytes.size()));
    EXPECT_EQ(monitor::logLinesOfFile(c.bytes), c.lines);
  }
}

// Each bound with the file just within it and just past it.
TEST(LogFile, TheLogTakesAtMost9999Lines) {
  // Worked bounds: 9999 lines of 100 joined by CR LF are 9999 lines, and a trailing CR LF adds the
  // empty 10000th. 9998 lines and a last line of 101 characters need 9998 + 2 = 10000. 999 lines
  // of 1,000 are 9990 lines, so 9 short lines reach 9999 and 10 reach 10000.
  const std::string hundred(100, 'y'), thousand(1000, 'y');
  const struct {
    const char* name;
    std::string bytes;
    bool fits;
  } cases[] = {
      {"9999 empty lines", joined(9999, ""), true},
      {"10000 empty lines", joined(10000, ""), false},
      {"9999 lines by LF", joined(9999, "x", "\n"), true},
      {"10000 lines by CR", joined(10000, "x", "\r"), false},
      {"the largest file", joined(9999, hundred), true},
      {"the largest file and a break", joined(9999, hundred) + "\r\n", false},
      {"a character more", joined(9998, hundred, "\n") + "\n" + hundred + "y", false},
      {"999 lines of 1,000 and 9 short ones", joined(999, thousand) + "\n" + joined(9, "z"), true},
      {"999 lines of 1,000 and 10 short ones", joined(999, thousand) + "\n" + joined(10, "z"), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(monitor::fitsLog(c.bytes), c.fits);
  }
  // 9999 × 100 characters plus 9998 CR LF pairs is 999,900 + 19,996 = 1,019,896 bytes, the largest
  // file that fits.
  EXPECT_EQ(joined(9999, hundred).size(), monitor::kMaxLogFileBytes);
}

// Compared byte for byte; the driver test expects the same activation text in its message box.
TEST(MessageTexts, AsTheOriginalShowsThem) {
  EXPECT_EQ(monitor::text::activationFailed(5), "Active board No. 5 faile!");
  EXPECT_EQ(monitor::text::sendFailed(2), "Send Commands Error, Error Code=2");
  EXPECT_EQ(monitor::text::resetFailed(23), "Hardware Reset Error, Error Code=23");
  EXPECT_EQ(monitor::text::boardActive(5, "VARN-HRB500"), "Active : Board No. 5 (VARN-HRB500)");
}

// Runs against the recording fake library; each expected call list is the fake's recorded lines in
// order, "load" and "unload" included.
class BoardControlTest : public FakeLibraryTest {};

// Entries come out by edition, TQ500, then WZL500, then HRB500, in index order within each
// edition, whatever order the cards are given in. counts() holds the totals in that same edition
// order. The call list shows one total query per edition, then one switch-number query for each
// card it reported.
TEST_F(BoardControlTest, EditionsAreListedInOrder) {
  SetCards("HRB500:5 WZL500:7 TQ500:3 TQ500:9");
  BoardControl board;
  std::vector<BoardEntry> entries;
  ASSERT_EQ(board.openDialog(&entries), BoardControl::OpenResult::Listed);
  std::vector<std::string> labels;
  for (const BoardEntry& e : entries) labels.push_back(e.label);
  EXPECT_EQ(labels, (std::vector<std::string>{"Board No. 3 : VARN-TQ500", "Board No. 9 : VARN-TQ500",
                                              "Board No. 7 : VARN-WZL500", "Board No. 5 : VARN-HRB500"}));
  EXPECT_EQ(board.counts(), (std::array<uint16_t, 3>{2, 1, 1}));
  EXPECT_EQ(Calls(), (std::vector<std::string>{
                         "load", "TQ500_TotalTQ500Board", "TQ500_GetTQ500BoardSwitchNo 0",
                         "TQ500_GetTQ500BoardSwitchNo 1", "TQ500_TotalWZL500Board",
                         "TQ500_GetWZL500BoardSwitchNo 0", "TQ500_TotalHRB500Board",
                         "TQ500_GetHRB500BoardSwitchNo 0"}));
  // With no board held, closing the dialog unloads the library.
  board.dialogClosed();
  EXPECT_EQ(Calls().back(), "unload");
  EXPECT_FALSE(board.libraryLoaded());
}

// With no cards, openDialog unloads the library itself before it returns.
TEST_F(BoardControlTest, NoCardUnloads) {
  SetCards("");
  BoardControl board;
  std::vector<BoardEntry> entries;
  EXPECT_EQ(board.openDialog(&entries), BoardControl::OpenResult::NoCards);
  EXPECT_TRUE(entries.empty());
  EXPECT_FALSE(board.libraryLoaded());
  EXPECT_EQ(Calls().back(), "unload");
}

// The old library has no TQ500_Init, so binding fails. No TQ500_ call comes between load and
// unload, so binding is checked before any board is counted.
TEST_F(BoardControlTest, AnOldLibraryIsNotKept) {
  UseOldLibrary();
  SetCards("TQ500:0");
  BoardControl board;
  std::vector<BoardEntry> entries;
  EXPECT_EQ(board.openDialog(&entries), BoardControl::OpenResult::BindFailed);
  EXPECT_FALSE(board.libraryLoaded());
  EXPECT_EQ(Calls(), (std::vector<std::string>{"load", "unload"}));
}

// A missing library gives the same BindFailed result as an old one.
TEST_F(BoardControlTest, NoLibraryAtAll) {
  UseNoLibrary();
  BoardControl board;
  std::vector<BoardEntry> entries;
  EXPECT_EQ(board.openDialog(&entries), BoardControl::OpenResult::BindFailed);
  EXPECT_FALSE(board.libraryLoaded());
}

// entries[1] is the HRB500 at switch 5. Activation queries its switch number again by edition
// index 0, then activates the board and initialises port 1.
TEST_F(BoardControlTest, ActivationInitialisesPortOne) {
  SetCards("TQ500:3 HRB500:5");
  BoardControl board;
  std::vector<BoardEntry> entries;
  ASSERT_EQ(board.openDialog(&entries), BoardControl::OpenResult::Listed);
  // Clears the listing's calls so that only those made by activation are compared.
  ClearCalls();
  EXPECT_EQ(board.activate(entries[1]), std::nullopt);
  EXPECT_TRUE(board.held());
  EXPECT_EQ(board.switchNo(), 5);
  EXPECT_EQ(board.modelText(), "VARN-HRB500");
  EXPECT_EQ(board.statusText(), "Active : Board No. 5 (VARN-HRB500)");
  EXPECT_EQ(Calls(), (std::vector<std::string>{"TQ500_GetHRB500BoardSwitchNo 0", "TQ500_ActiveBoard 5", "TQ500_Init 5 1"}));
  board.dialogClosed();  // a board is held: the library stays
  EXPECT_TRUE(board.libraryLoaded());
  ClearCalls();
  // The close sequence calls TQ500_InttForDebugMonitor with the switch number, then
  // TQ500_CloseBoard, then unloads, and resets the status text.
  board.closeSequence(nullptr);
  EXPECT_EQ(Calls(), (std::vector<std::string>{"TQ500_InttForDebugMonitor 5", "TQ500_CloseBoard 5", "unload"}));
  EXPECT_FALSE(board.held());
  EXPECT_EQ(board.statusText(), "NO board is active");
}

TEST_F(BoardControlTest, ARefusedActivationHoldsNothing) {
  SetCards("TQ500:3");
  Set("TQ500_FAKE_REFUSE", "3");
  BoardControl board;
  std::vector<BoardEntry> entries;
  ASSERT_EQ(board.openDialog(&entries), BoardControl::OpenResult::Listed);
  ClearCalls();
  // The value returned is the switch number 3, not the library's code 2; it is the board number
  // the activation-failed text shows. No TQ500_Init follows a refused activation.
  EXPECT_EQ(board.activate(entries[0]), std::optional<unsigned>(3));
  EXPECT_FALSE(board.held());
  EXPECT_EQ(Calls(), (std::vector<std::string>{"TQ500_GetTQ500BoardSwitchNo 0", "TQ500_ActiveBoard 3"}));
  board.dialogClosed();
  EXPECT_EQ(Calls().back(), "unload");
}

// Mend: a failed initialisation gives the activated board back before the failure is reported,
// so the library can be unloaded without holding a board.
TEST_F(BoardControlTest, AFailedInitialisationClosesTheBoard) {
  // The fake's TQ500_Init returns 23 for switch 2, yet activate reports the switch number 2.
  // TQ500_CloseBoard follows the failed TQ500_Init, so nothing is held when the dialog closes and
  // unloads the library.
  SetCards("WZL500:2");
  Set("TQ500_FAKE_INIT_FAIL", "2");
  BoardControl board;
  std::vector<BoardEntry> entries;
  ASSERT_EQ(board.openDialog(&entries), BoardControl::OpenResult::Listed);
  ClearCalls();
  EXPECT_EQ(board.activate(entries[0]), std::optional<unsigned>(2));
  EXPECT_FALSE(board.held());
  EXPECT_EQ(Calls(), (std::vector<std::string>{"TQ500_GetWZL500BoardSwitchNo 0", "TQ500_ActiveBoard 2",
                                               "TQ500_Init 2 1", "TQ500_CloseBoard 2"}));
  board.dialogClosed();
  EXPECT_EQ(Calls().back(), "unload");
}

// Commands go to port 1 with their length and no NUL. An empty text makes no call. 512 characters
// pass whole, while 700 are cut to 599. The library's result is returned unchanged: 0, then 2. A
// reset goes to port 1 and returns its code.
TEST_F(BoardControlTest, CommandsAndReset) {
  SetCards("TQ500:1");
  BoardControl board;
  std::vector<BoardEntry> entries;
  ASSERT_EQ(board.openDialog(&entries), BoardControl::OpenResult::Listed);
  ASSERT_EQ(board.activate(entries[0]), std::nullopt);
  ClearCalls();
  EXPECT_EQ(board.sendCommand(""), std::nullopt);  // an empty text sends nothing
  EXPECT_EQ(board.sendCommand("help"), std::optional<uint16_t>(0));
  const std::string long512(512, 'c');
  EXPECT_EQ(board.sendCommand(long512), std::optional<uint16_t>(0));
  EXPECT_EQ(board.sendCommand(std::string(700, 'd')), std::optional<uint16_t>(0));  // 599 at most
  Set("TQ500_FAKE_SEND_RESULT", "2");
  EXPECT_EQ(board.sendCommand("x"), std::optional<uint16_t>(2));
  EXPECT_EQ(board.hardwareReset(), 0);
  Set("TQ500_FAKE_RESET_RESULT", "23");
  EXPECT_EQ(board.hardwareReset(), 23);
  EXPECT_EQ(Calls(), (std::vector<std::string>{"TQ500_SendCmd 1 1 4 help", "TQ500_SendCmd 1 1 512 " + long512,
                                               "TQ500_SendCmd 1 1 599 " + std::string(599, 'd'),
                                               "TQ500_SendCmd 1 1 1 x", "TQ500_HardwareReset 1 1",
                                               "TQ500_HardwareReset 1 1"}));
  board.closeSequence(nullptr);
}

// Each openDialog loads the library again and lists the current cards, so the second listing finds
// two entries. Each dialogClosed unloads, which gives two loads and two unloads.
TEST_F(BoardControlTest, EveryOpeningLoadsAfresh) {
  SetCards("TQ500:0");
  BoardControl board;
  std::vector<BoardEntry> entries;
  ASSERT_EQ(board.openDialog(&entries), BoardControl::OpenResult::Listed);
  board.dialogClosed();
  SetCards("TQ500:0 TQ500:4");
  ASSERT_EQ(board.openDialog(&entries), BoardControl::OpenResult::Listed);
  EXPECT_EQ(entries.size(), 2u);
  board.dialogClosed();
  int loads = 0, unloads = 0;
  for (const std::string& c : Calls()) {
    loads += c == "load";
    unloads += c == "unload";
  }
  EXPECT_EQ(loads, 2);
  EXPECT_EQ(unloads, 2);
}

}  // namespace
}  // namespace monitortest
