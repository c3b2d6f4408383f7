// The display thread's cells and its passes over the rings: row numbers, the clear after the
// 20000th row, clear requests, refused rows and the stop request.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "bus-utility/core/display_thread.h"
#include "bus-utility/core/grid_cells.h"
#include "bus-utility/core/program_state.h"
#include "bus-utility/core/worker_wake.h"
#include "support/recording_row_sink.h"

namespace korvane {
namespace {

// Builds a packet with at most the first eight bytes of data copied; dlc is set independently of
// data.size(), so a case can claim dlc 15 with eight bytes or dlc 3 with four.
CanPacket makeFrame(uint32_t id, uint8_t dlc, std::vector<uint8_t> data = {}, uint8_t rtr = 0,
                    uint8_t mode = 0, uint64_t timeStamp = 0) {
  CanPacket p{};
  p.id = id;
  p.dlc = dlc;
  p.rtr = rtr;
  p.mode = mode;
  p.timeStamp = timeStamp;
  for (size_t i = 0; i < data.size() && i < 8; ++i) p.data[i] = data[i];
  return p;
}

// Turns each cell's character array into a string up to its first null, so a whole row compares
// with one EXPECT_EQ.
std::vector<std::string> cellsOf(const GridRowUpdate& row) {
  std::vector<std::string> cells;
  for (const auto& c : row.cells) cells.emplace_back(c.data());
  return cells;
}

// Appends one rule at index rules.count with every byte format set to the same value; a test may
// overwrite single entries of format[k] afterwards.
void addRule(DataFormatTable& rules, uint32_t id, ByteFormat all) {
  const uint8_t k = rules.count;
  rules.id[k] = id;
  for (auto& f : rules.format[k]) f = static_cast<uint8_t>(all);
  rules.count = k + 1;
}

struct CellCase {
  const char* name;
  CanPacket frame;
  double ticksPerSecond;
  std::vector<std::string> cells;
};

// Cell 0 carries the row number passed in (7 here) and the last cell the time stamp divided by
// ticksPerSecond: 12345 / 10000 gives 1.234500 and 2500000000 / 1e9 gives 2.500000. The remote
// frame shows no data cells although its packet holds four bytes, and dlc 15 prints as F while
// only eight data cells fill.
TEST(GridCells, FrameToCells) {
  DataFormatTable noRules;
  const CellCase cases[] = {
      {"remote frame, dlc 4", makeFrame(0x123, 4, {1, 2, 3, 4}, 1), 10000.0,
       {"7", "11-bit ID", "123", "Y", "4", "", "", "", "", "", "", "", "", "0.000000"}},
      {"dlc 3", makeFrame(0x7F, 3, {0x0A, 0xFF, 0x00, 0x55}), 10000.0,
       {"7", "11-bit ID", "7F", "N", "3", "0A", "FF", "00", "", "", "", "", "", "0.000000"}},
      {"29-bit, dlc 8", makeFrame(0x1ABCDEF, 8, {1, 2, 3, 4, 5, 6, 7, 8}, 0, 1), 10000.0,
       {"7", "29-bit ID", "1ABCDEF", "N", "8", "01", "02", "03", "04", "05", "06", "07", "08",
        "0.000000"}},
      {"card time stamp", makeFrame(0x100, 0, {}, 0, 0, 12345), 10000.0,
       {"7", "11-bit ID", "100", "N", "0", "", "", "", "", "", "", "", "", "1.234500"}},
      {"plain board clock", makeFrame(0x1, 0, {}, 0, 0, 2500000000ull), 1e9,
       {"7", "11-bit ID", "1", "N", "0", "", "", "", "", "", "", "", "", "2.500000"}},
      {"dlc above 8 fills the eight cells", makeFrame(0x2, 15, {1, 2, 3, 4, 5, 6, 7, 8}), 10000.0,
       {"7", "11-bit ID", "2", "N", "F", "01", "02", "03", "04", "05", "06", "07", "08",
        "0.000000"}},
  };
  for (const CellCase& c : cases) {
    GridRowUpdate row;
    FormatGridCells(c.frame, 7, noRules, c.ticksPerSecond, row);
    EXPECT_EQ(cellsOf(row), c.cells) << c.name;
  }
}

TEST(GridCells, RulesFormatTheDataBytes) {
  DataFormatTable rules;
  addRule(rules, 0x100, ByteFormat::Decimal);
  addRule(rules, 0x200, ByteFormat::Decimal);
  addRule(rules, 0x200, ByteFormat::Char);  // the later rule for 0x200 wins
  rules.format[0][1] = static_cast<uint8_t>(ByteFormat::Hex);  // per byte
  // FindFormatRule gives the index of the matching rule, here 2 for the second 0x200 entry, and -1
  // when none matches.
  EXPECT_EQ(FindFormatRule(rules, 0x200), 2);
  EXPECT_EQ(FindFormatRule(rules, 0x300), -1);

  GridRowUpdate row;
  // Rule 0 has byte 0 decimal, byte 1 hex after the override and byte 2 decimal, so 0x0A, 0x0A,
  // 200 show as 10, 0A, 200; the same row object is overwritten by each later call.
  FormatGridCells(makeFrame(0x100, 3, {0x0A, 0x0A, 200}), 1, rules, 10000.0, row);
  EXPECT_EQ(cellsOf(row)[5], "10");
  EXPECT_EQ(cellsOf(row)[6], "0A");
  EXPECT_EQ(cellsOf(row)[7], "200");
  // The rule of an 11-bit identifier formats the 29-bit frame with that identifier too.
  FormatGridCells(makeFrame(0x100, 1, {0x0A}, 0, 1), 1, rules, 10000.0, row);
  EXPECT_EQ(cellsOf(row)[5], "10");
  FormatGridCells(makeFrame(0x200, 2, {'O', 'K'}), 1, rules, 10000.0, row);
  EXPECT_EQ(cellsOf(row)[5], "O");
  EXPECT_EQ(cellsOf(row)[6], "K");
  FormatGridCells(makeFrame(0x300, 1, {0x0A}), 1, rules, 10000.0, row);
  EXPECT_EQ(cellsOf(row)[5], "0A");
}

class DisplayThread : public ::testing::Test {
 protected:
  // Resets the shared program state before each test so indices, counts and requests from an
  // earlier test do not leak in; only port 0 is marked as receiving.
  void SetUp() override {
    resetToProgramStart(state());
    initForMainDialog(state());
    state().ticksPerSecond = 10000.0;
    state().rxRunning[0] = 1;
  }
  // Frames as the receive thread stores them.
  void store(int port, int count, uint32_t firstId = 0x100) {
    ReceiveRing& ring = state().rings[port];
    uint32_t w = ring.writeIndex;
    for (int i = 0; i < count; ++i) {
      ring.slots[w] = makeFrame(firstId + i, 1, {static_cast<uint8_t>(i)});
      w = (w + 1) % kRingSlots;
    }
    ring.writeIndex = w;
  }
  test::RecordingRowSink sink_;
};

TEST_F(DisplayThread, RowsAreNumberedFromOneAndTheRingIsRead) {
  store(0, 3);
  EXPECT_TRUE(DisplayPort(0, sink_));
  ASSERT_EQ(sink_.size(), 3u);
  for (int i = 0; i < 3; ++i) {
    const GridRowUpdate row = sink_.at(i);
    EXPECT_EQ(row.port, 0);
    EXPECT_EQ(row.row, i + 1);
    EXPECT_EQ(std::string(row.cells[0].data()), std::to_string(i + 1));
    EXPECT_EQ(std::string(row.cells[2].data()), i == 0 ? "100" : i == 1 ? "101" : "102");
  }
  EXPECT_EQ(state().rxRowCount[0], 3u);
  EXPECT_EQ(state().rings[0].readIndex, 3u);
  EXPECT_FALSE(DisplayPort(0, sink_));  // nothing waits: the caller idles
}

TEST_F(DisplayThread, TheRowAfter20000IsRowOneAgain) {
  // With the count one short of kGridDataRows the first frame gets row 20000; the second frame
  // then yields a clear row (-1) followed by row 1, so two frames make three updates.
  state().rxRowCount[0] = kGridDataRows - 1;
  store(0, 2);
  EXPECT_TRUE(DisplayPort(0, sink_));
  ASSERT_EQ(sink_.size(), 3u);
  EXPECT_EQ(sink_.at(0).row, 20000);
  EXPECT_EQ(std::string(sink_.at(0).cells[0].data()), "20000");
  EXPECT_EQ(sink_.at(1).row, -1);  // the clear right after row 20000
  for (const auto& cell : sink_.at(1).cells) EXPECT_STREQ(cell.data(), "");
  EXPECT_EQ(sink_.at(2).row, 1);
  EXPECT_EQ(std::string(sink_.at(2).cells[0].data()), "1");
  EXPECT_EQ(state().rxRowCount[0], 1u);
}

TEST_F(DisplayThread, AClearRequestDropsUnreadFramesAndClearsTheGrid) {
  state().rxRowCount[0] = 50;
  store(0, 10);
  state().clearRequest[0] = 1;
  // The clear moves readIndex straight to writeIndex, so the ten stored frames are never offered,
  // and the count restarts so the next frame is row 1.
  EXPECT_FALSE(DisplayPort(0, sink_));  // nothing left to show
  ASSERT_EQ(sink_.size(), 1u);
  EXPECT_EQ(sink_.at(0).row, -1);
  EXPECT_EQ(state().clearRequest[0], 0u);
  EXPECT_EQ(state().rxRowCount[0], 0u);
  EXPECT_EQ(state().rings[0].readIndex, state().rings[0].writeIndex);
  store(0, 1, 0x555);
  EXPECT_TRUE(DisplayPort(0, sink_));
  EXPECT_EQ(sink_.at(1).row, 1);
  EXPECT_EQ(std::string(sink_.at(1).cells[2].data()), "555");
}

TEST_F(DisplayThread, ARefusedRowIsFreedAndItsNumberNotUsedAgain) {
  // The sink refuses row 2; the count still advances past it, so the third frame is row 3 and
  // offered() counts all three attempts.
  sink_.accept = [](const GridRowUpdate& r) { return r.row != 2; };
  store(0, 3);
  EXPECT_TRUE(DisplayPort(0, sink_));
  EXPECT_EQ(sink_.offered(), 3u);
  ASSERT_EQ(sink_.size(), 2u);
  EXPECT_EQ(sink_.at(0).row, 1);
  EXPECT_EQ(sink_.at(1).row, 3);
}

TEST_F(DisplayThread, APausedPortIsNotShownAndItsFramesWait) {
  state().rxRunning[0] = 0;
  store(0, 4);
  EXPECT_FALSE(DisplayPort(0, sink_));
  EXPECT_EQ(sink_.size(), 0u);
  EXPECT_EQ(state().rings[0].readIndex, 0u);
  // The clear request is served all the same.
  state().clearRequest[0] = 1;
  // readIndex jumping from 0 to 4 shows the clear discards the frames that waited while the port
  // was paused.
  DisplayPort(0, sink_);
  EXPECT_EQ(sink_.size(), 1u);
  EXPECT_EQ(state().rings[0].readIndex, 4u);
}

TEST_F(DisplayThread, ARingThatWrapsIsReadInOrder) {
  // Starting two slots before the end, the four frames land in slots kRingSlots-2, kRingSlots-1, 0
  // and 1, so readIndex ends at 2 and the last frame read has id 0x13.
  state().rings[0].readIndex = kRingSlots - 2;
  state().rings[0].writeIndex = kRingSlots - 2;
  store(0, 4, 0x10);
  EXPECT_TRUE(DisplayPort(0, sink_));
  ASSERT_EQ(sink_.size(), 4u);
  EXPECT_EQ(std::string(sink_.at(3).cells[2].data()), "13");
  EXPECT_EQ(state().rings[0].readIndex, 2u);
}

TEST_F(DisplayThread, ThreadServesEveryPortUntilStopped) {
  state().rxRunning[2] = 1;
  store(0, 2, 0x100);
  store(2, 3, 0x300);
  state().workerStopRequest = false;
  std::thread worker([&] { DisplayThreadProc(4, sink_); });
  // Polls about once a millisecond for up to 20000 iterations until the five rows from ports 0 and
  // 2 arrive, then stops the thread.
  for (int i = 0; i < 20000 && sink_.size() < 5; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  RequestWorkerStop();
  worker.join();
  ASSERT_EQ(sink_.size(), 5u);
  int port2 = 0;
  for (size_t i = 0; i < 5; ++i) port2 += sink_.at(i).port == 2;
  EXPECT_EQ(port2, 3);
  EXPECT_EQ(state().rxRowCount[2], 3u);
}

TEST_F(DisplayThread, StopRequestEndsTheThreadBeforeTheNextFrame) {
  store(0, 5);
  // The stop flag is set before the thread runs, so DisplayThreadProc returns without reading any
  // ring and the five frames stay unread.
  state().workerStopRequest = true;
  DisplayThreadProc(8, sink_);
  EXPECT_EQ(sink_.size(), 0u);
  EXPECT_TRUE(DisplayPort(0, sink_));  // a pass that finds the stop shows nothing
  EXPECT_EQ(sink_.size(), 0u);
  EXPECT_EQ(state().rings[0].readIndex, 0u);
}

}  // namespace
}  // namespace korvane
