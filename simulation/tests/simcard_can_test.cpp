// The card's CAN port against a virtual bus: transmit, acceptance filter, the two receive buffers
// with their hand-over and overrun, cyclic messages in units of 0.1 ms.
#include <gtest/gtest.h>

#include <map>
#include <thread>

#include "card_configs.h"
#include "card_harness.h"
#include "card_layout.h"
#include "platform/tests/support/eventually.h"
#include "platform/tests/support/runtime_dir.h"
#include "simulation/virtual_bus.h"

namespace {

using namespace std::chrono_literals;
using simtest::CardHarness;
using testsupport::eventually;

// The length is the number of data bytes given, and callers pass at most eight.
sim::BusFrame frame(uint32_t id, std::vector<uint8_t> data, bool extended = false, bool remote = false) {
  sim::BusFrame f;
  f.id = id;
  f.extended = extended;
  f.remote = remote;
  f.len = uint8_t(data.size());
  std::copy(data.begin(), data.end(), f.data);
  return f;
}

// Every test runs once per bridge kind listed in the instantiation at the end.
class CanPort : public testing::TestWithParam<sim::BridgeKind> {
 protected:
  void SetUp() override {
    h_ = std::make_unique<CardHarness>(simtest::cardConfig(GetParam(), "canport"));
    // The power-on text is waited out before the peer attaches, so tests start from a quiet card;
    // the peer sends and hears at 125000.
    h_->skipPowerOn();
    peer_ = sim::BusNode::attach("canport", 125000);
  }

  // The baud block is the baud index followed by two zero bytes. Acceptance is four code bytes and
  // then four mask bytes, with the default open mask taking every frame.
  void configure(std::vector<uint8_t> acceptance = {0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF},
                 uint8_t baud = CARD_BAUD_125K) {
    h_->pokeBytes(TQ500_DPRAM_BAUD_CONFIG, {baud, 0, 0});
    h_->pokeBytes(TQ500_DPRAM_ACCEPTANCE, acceptance);
    ASSERT_EQ(h_->command(CARD_CMD_CONFIG_CONTROLLER), CARD_ANS_CONFIG_OK);
  }

  std::string userCommand(const std::string& text) {
    h_->poke16(TQ500_DPRAM_USER_CMD_LEN, uint16_t(text.size()));
    h_->pokeBytes(TQ500_DPRAM_USER_CMD_DATA, std::vector<uint8_t>(text.begin(), text.end()));
    // The reply event is awaited below instead of an answer byte, skipping other events; each wait
    // lasts up to next()'s 2 s, and an empty string means no reply came.
    h_->sendCommand(CARD_CMD_USER_COMMAND);
    for (auto e = h_->next(); e; e = h_->next()) {
      if (e->code == CARD_ANS_COMMAND_REPLY) return e->data;
    }
    return {};
  }

  // Until the card holds that many frames (and has lost that many), by its own status text.
  bool waitForFrames(unsigned waiting, unsigned lost = 0) {
    const std::string want = std::to_string(waiting) + " frames waiting, " + std::to_string(lost) + " lost";
    // The status text is polled until it holds, for example, "3 frames waiting, 0 lost".
    return eventually([&] { return userCommand("status").find(want) != std::string::npos; });
  }

  // Records are 21 bytes each, so record n starts at base + 21 * n. Byte 0 holds the flags and
  // length, then come the id bytes and data, and a 64-bit time stamp sits at 13 (high half) and 17
  // (low half).
  std::vector<uint8_t> record(uint16_t base, unsigned n) { return h_->peekBytes(uint16_t(base + 21 * n), 21); }

  testsupport::RuntimeDir dir_;
  std::unique_ptr<CardHarness> h_;
  std::unique_ptr<sim::BusNode> peer_;
};

TEST_P(CanPort, TransmitPutsTheFrameOnTheBus) {
  configure();
  // Card frame byte 0 holds 0x80 for extended, 0x40 for remote, and the length in its low nibble.
  // 11-bit ids follow in two bytes as id << 5, 29-bit ids in four bytes as id << 3. For example,
  // 0x02, 0x24, 0x60 means two data bytes and id 0x123.
  struct {
    std::vector<uint8_t> cardFrame;
    sim::BusFrame expected;
  } cases[] = {
      {{0x02, 0x24, 0x60, 0xAA, 0xBB}, frame(0x123, {0xAA, 0xBB})},
      {{0x40, 0xFF, 0xF0}, frame(0x7FF, {}, false, true)},
      {{0x88, 0xFF, 0xFF, 0xFF, 0xF8, 1, 2, 3, 4, 5, 6, 7, 8}, frame(0x1FFFFFFF, {1, 2, 3, 4, 5, 6, 7, 8}, true)},
      {{0x0C, 0x00, 0x20, 1, 2, 3, 4, 5, 6, 7, 8}, frame(0x001, {1, 2, 3, 4, 5, 6, 7, 8})},  // dlc 12 sends 8
  };
  for (const auto& c : cases) {
    h_->pokeBytes(TQ500_DPRAM_TX_FRAME, c.cardFrame);
    ASSERT_EQ(h_->command(CARD_CMD_SEND_MSG), CARD_ANS_TX_OK);
    sim::BusFrame got;
    ASSERT_TRUE(peer_->receive(got, 2000));
    EXPECT_EQ(got.id, c.expected.id);
    EXPECT_EQ(got.extended, c.expected.extended);
    EXPECT_EQ(got.remote, c.expected.remote);
    EXPECT_EQ(got.len, c.expected.len);
    EXPECT_EQ(std::vector<uint8_t>(got.data, got.data + got.len),
              std::vector<uint8_t>(c.expected.data, c.expected.data + c.expected.len));
    // configure() set index CARD_BAUD_125K, so every frame leaves the card at 125000.
    EXPECT_EQ(got.bitrate, 125000u);
  }
}

TEST_P(CanPort, ReceivedRecordsCarryFrameAndTimeStamp) {
  configure();
  peer_->send(frame(0x123, {0x11, 0x22, 0x33}));
  peer_->send(frame(0x1ABCDEF0, {0x44}, true));
  peer_->send(frame(0x7FF, {}, false, true));
  ASSERT_TRUE(waitForFrames(3));
  ASSERT_EQ(h_->command(CARD_CMD_RX_BUFFER_REQUEST), CARD_ANS_RX_BUFFER_A);
  EXPECT_EQ(h_->peek(TQ500_DPRAM_RX_COUNT_A), 3);

  const auto r0 = record(TQ500_DPRAM_RX_BUFFER_A, 0);
  EXPECT_EQ(std::vector<uint8_t>(r0.begin(), r0.begin() + 6), (std::vector<uint8_t>{0x03, 0x24, 0x60, 0x11, 0x22, 0x33}));
  const auto r1 = record(TQ500_DPRAM_RX_BUFFER_A, 1);
  // Header 0x81 means extended with one data byte; the id is spread as bits 28-21, 20-13, 12-5 and
  // then its low five bits shifted up by three.
  EXPECT_EQ(std::vector<uint8_t>(r1.begin(), r1.begin() + 6),
            (std::vector<uint8_t>{0x81, 0x1ABCDEF0 >> 21 & 0xFF, 0x1ABCDEF0 >> 13 & 0xFF, 0x1ABCDEF0 >> 5 & 0xFF,
                                  uint8_t(0x1ABCDEF0 << 3), 0x44}));
  const auto r2 = record(TQ500_DPRAM_RX_BUFFER_A, 2);
  EXPECT_EQ(std::vector<uint8_t>(r2.begin(), r2.begin() + 3), (std::vector<uint8_t>{0x40, 0xFF, 0xF0}));

  auto stamp = [&](unsigned n) {
    const uint16_t at = uint16_t(TQ500_DPRAM_RX_BUFFER_A + 21 * n);
    // The two 32-bit halves are joined into one count of 0.1 ms units; a minute is 600000 units.
    return uint64_t(h_->peek32(at + 13)) << 32 | h_->peek32(at + 17);
  };
  EXPECT_GT(stamp(0), 0u);
  EXPECT_LE(stamp(0), stamp(1));
  EXPECT_LE(stamp(1), stamp(2));
  EXPECT_LT(stamp(2), 10000u * 60);  // units of 0.1 ms since the card started, well within a minute

  EXPECT_EQ(h_->command(CARD_CMD_RX_BUFFER_DONE), CARD_ANS_RX_BUFFER_RETURNED);
  // A handed-back buffer is empty, and with nothing new on the bus the next request gets RX_EMPTY.
  EXPECT_EQ(h_->command(CARD_CMD_RX_BUFFER_REQUEST), CARD_ANS_RX_EMPTY);
}

TEST_P(CanPort, BuffersAlternateAndReportLostFrames) {
  configure();
  // 140 frames fill both 64-frame buffers, 128 in all, and the remaining 12 are lost; each frame
  // carries its number as data byte 0, which is record byte 3 for 11-bit frames.
  for (unsigned i = 0; i < 140; ++i) peer_->send(frame(i, {uint8_t(i)}));
  ASSERT_TRUE(waitForFrames(128, 12));

  // Buffer A comes first and its answer carries the overrun, with frames 0 to 63.
  ASSERT_EQ(h_->command(CARD_CMD_RX_BUFFER_REQUEST), CARD_ANS_RX_BUFFER_A_OVERRUN);
  EXPECT_EQ(h_->peek(TQ500_DPRAM_RX_COUNT_A), 64);
  EXPECT_EQ(record(TQ500_DPRAM_RX_BUFFER_A, 63)[3], 63);
  h_->poke(TQ500_DPRAM_REG_NUMBER, 2);
  ASSERT_EQ(h_->command(CARD_CMD_READ_CONTROLLER_REG), CARD_ANS_REG_VALUE);
  // Register 2 is the status register; bit 0x02 stays set until it is cleared below.
  EXPECT_EQ(h_->peek(TQ500_DPRAM_REG_VALUE) & 0x02, 0x02) << "data overrun in the status register";
  ASSERT_EQ(h_->command(CARD_CMD_RX_BUFFER_DONE), CARD_ANS_RX_BUFFER_RETURNED);

  ASSERT_EQ(h_->command(CARD_CMD_RX_BUFFER_REQUEST), CARD_ANS_RX_BUFFER_B);  // lost frames already told
  EXPECT_EQ(h_->peek(TQ500_DPRAM_RX_COUNT_B), 64);
  EXPECT_EQ(record(TQ500_DPRAM_RX_BUFFER_B, 0)[3], 64);

  // While the PC holds B, new frames go to A.
  peer_->send(frame(0x300, {0xEE}));
  // B, still held with 64 frames, plus the new frame makes 65, and the lost count is back to 0.
  ASSERT_TRUE(waitForFrames(65, 0));
  ASSERT_EQ(h_->command(CARD_CMD_RX_BUFFER_DONE), CARD_ANS_RX_BUFFER_RETURNED);
  ASSERT_EQ(h_->command(CARD_CMD_RX_BUFFER_REQUEST), CARD_ANS_RX_BUFFER_A);
  EXPECT_EQ(h_->peek(TQ500_DPRAM_RX_COUNT_A), 1);
  EXPECT_EQ(record(TQ500_DPRAM_RX_BUFFER_A, 0)[3], 0xEE);

  // Clearing the overrun through the command register.
  h_->poke(TQ500_DPRAM_REG_NUMBER, 1);
  // Writing 8 to register 1, the command register, clears the data overrun bit checked afterwards.
  h_->poke(TQ500_DPRAM_REG_VALUE, 8);
  ASSERT_EQ(h_->command(CARD_CMD_WRITE_CONTROLLER_REG), CARD_ANS_CONFIG_OK);
  h_->poke(TQ500_DPRAM_REG_NUMBER, 2);
  ASSERT_EQ(h_->command(CARD_CMD_READ_CONTROLLER_REG), CARD_ANS_REG_VALUE);
  EXPECT_EQ(h_->peek(TQ500_DPRAM_REG_VALUE) & 0x02, 0);
}

// The card stores what the bus carried before each of the PC's commands, without waiting for a
// thread of its own to be scheduled: a frame sent just before the request is in the buffer handed over.
TEST_P(CanPort, AFrameSentBeforeARequestIsInTheBufferHandedOver) {
  configure();
  // Fifty rounds, with each request allowed to hand over either buffer, since the buffers
  // alternate.
  for (unsigned round = 0; round < 50; ++round) {
    SCOPED_TRACE(round);
    peer_->send(frame(round, {uint8_t(round)}));
    const uint8_t answer = h_->command(CARD_CMD_RX_BUFFER_REQUEST);
    ASSERT_TRUE(answer == CARD_ANS_RX_BUFFER_A || answer == CARD_ANS_RX_BUFFER_B) << int(answer);
    const bool a = answer == CARD_ANS_RX_BUFFER_A;
    EXPECT_EQ(h_->peek(a ? TQ500_DPRAM_RX_COUNT_A : TQ500_DPRAM_RX_COUNT_B), 1);
    EXPECT_EQ(record(a ? TQ500_DPRAM_RX_BUFFER_A : TQ500_DPRAM_RX_BUFFER_B, 0)[3], uint8_t(round));
    ASSERT_EQ(h_->command(CARD_CMD_RX_BUFFER_DONE), CARD_ANS_RX_BUFFER_RETURNED);
  }
}

TEST_P(CanPort, AcceptanceFilterAndBitRateDecide) {
  // Only identifier 0x123 (11-bit single filter: ACR0/1 hold the identifier, data bytes don't care).
  configure({0x24, 0x60, 0, 0, 0x00, 0x1F, 0xFF, 0xFF});
  peer_->send(frame(0x124, {1}));
  peer_->send(frame(0x123, {2}));
  auto slow = sim::BusNode::attach("canport", 250000);
  slow->send(frame(0x123, {3}));
  // The second check after 50 ms confirms the count stays at 1, so neither 0x124 nor the 250000
  // frame turned up late.
  ASSERT_TRUE(waitForFrames(1));
  std::this_thread::sleep_for(50ms);
  ASSERT_TRUE(waitForFrames(1));
  ASSERT_EQ(h_->command(CARD_CMD_RX_BUFFER_REQUEST), CARD_ANS_RX_BUFFER_A);
  EXPECT_EQ(record(TQ500_DPRAM_RX_BUFFER_A, 0)[3], 2);
}

// A controller that is off hears nothing, also not later: what was sent meanwhile is never
// stored, and the first frame after it comes on is.
TEST_P(CanPort, ControllerOffHearsNothingAndOnHearsAtOnce) {
  configure();
  ASSERT_EQ(h_->command(CARD_CMD_DISABLE_CONTROLLER), CARD_ANS_CONTROLLER_SWITCHED);
  // These five frames are sent while the controller is off and must never appear, even after it
  // comes back on.
  for (uint8_t i = 0; i < 5; ++i) peer_->send(frame(0x10 + i, {i}));
  std::this_thread::sleep_for(50ms);
  ASSERT_EQ(h_->command(CARD_CMD_ENABLE_CONTROLLER), CARD_ANS_CONTROLLER_SWITCHED);
  peer_->send(frame(0x20, {0x77}));
  ASSERT_TRUE(waitForFrames(1));
  ASSERT_EQ(h_->command(CARD_CMD_RX_BUFFER_REQUEST), CARD_ANS_RX_BUFFER_A);
  EXPECT_EQ(h_->peek(TQ500_DPRAM_RX_COUNT_A), 1);
  EXPECT_EQ(record(TQ500_DPRAM_RX_BUFFER_A, 0)[3], 0x77);
}

TEST_P(CanPort, ClearingCommandsDropWaitingFrames) {
  configure();
  for (uint8_t clear : {CARD_CMD_CLEAR_SOFT_BUFFER, CARD_CMD_CLEAR_RX_SOFT_BUFFER}) {
    peer_->send(frame(1, {}));
    ASSERT_TRUE(waitForFrames(1));
    // The two clearing commands may answer differently; either answer just has to be nonzero,
    // followed by an empty request.
    EXPECT_NE(h_->command(clear), 0);
    EXPECT_EQ(h_->command(CARD_CMD_RX_BUFFER_REQUEST), CARD_ANS_RX_EMPTY);
  }
}

// Cyclic entries: period in 0.1 ms, counted over about a second (the bounds are generous).
TEST_P(CanPort, CyclicMessagesFollowTheirPeriod) {
  configure();
  // The slot that ADD reports is written back to the slot byte before ENABLE, since enable and the
  // later commands act on the slot named there. A times value of 0 means the entry runs without
  // end.
  auto add = [&](std::vector<uint8_t> cardFrame, uint32_t period, uint32_t times) {
    cardFrame.resize(TQ500_CYCLIC_FRAME_SIZE);
    h_->pokeBytes(TQ500_DPRAM_CYCLIC_FRAME, cardFrame);
    h_->poke32(TQ500_DPRAM_CYCLIC_PERIOD, period);
    h_->poke32(TQ500_DPRAM_CYCLIC_TIMES, times);
    EXPECT_EQ(h_->command(CARD_CMD_ADD_CYCLIC), CARD_ANS_CYCLIC_OK);
    const uint8_t slot = h_->peek(TQ500_DPRAM_CYCLIC_SLOT);
    h_->poke(TQ500_DPRAM_CYCLIC_SLOT, slot);
    EXPECT_EQ(h_->command(CARD_CMD_ENABLE_CYCLIC), CARD_ANS_CYCLIC_OK);
    return slot;
  };
  // 50 units is 5 ms, about 200 frames a second, checked between 100 and 300; 200 units is 20 ms,
  // about 50 frames, checked between 25 and 75.
  const uint8_t fast = add({0x01, 0x20, 0x00, 0xA1}, 50, 0);    // 0x100 every 5 ms
  const uint8_t slow = add({0x01, 0x40, 0x00, 0xB2}, 200, 0);   // 0x200 every 20 ms
  const uint8_t counted = add({0x00, 0x60, 0x00}, 10, 7);       // 0x300, 7 times
  EXPECT_NE(fast, slow);

  std::map<uint32_t, int> seen;
  const auto until = std::chrono::steady_clock::now() + 1s;
  sim::BusFrame f;
  while (std::chrono::steady_clock::now() < until) {
    if (peer_->receive(f, 50)) ++seen[f.id];
  }
  EXPECT_GT(seen[0x100], 100);
  EXPECT_LT(seen[0x100], 300);
  EXPECT_GT(seen[0x200], 25);
  EXPECT_LT(seen[0x200], 75);
  EXPECT_GT(seen[0x100], seen[0x200] * 2);
  EXPECT_EQ(seen[0x300], 7);

  h_->poke(TQ500_DPRAM_CYCLIC_SLOT, counted);
  // REST reports the sends still to come: 0 once the counted entry has sent all seven, and
  // 0xFFFFFFFF for the endless one.
  EXPECT_EQ(h_->command(CARD_CMD_CYCLIC_REST), CARD_ANS_CYCLIC_OK);
  EXPECT_EQ(h_->peek32(TQ500_DPRAM_CYCLIC_TIMES), 0u);
  h_->poke(TQ500_DPRAM_CYCLIC_SLOT, fast);
  EXPECT_EQ(h_->command(CARD_CMD_CYCLIC_REST), CARD_ANS_CYCLIC_OK);
  EXPECT_EQ(h_->peek32(TQ500_DPRAM_CYCLIC_TIMES), 0xFFFFFFFFu);  // without end

  for (uint8_t slot : {fast, slow}) {
    h_->poke(TQ500_DPRAM_CYCLIC_SLOT, slot);
    EXPECT_EQ(h_->command(CARD_CMD_DISABLE_CYCLIC), CARD_ANS_CYCLIC_OK);
    EXPECT_EQ(h_->command(CARD_CMD_DELETE_CYCLIC), CARD_ANS_CYCLIC_OK);
    EXPECT_EQ(h_->command(CARD_CMD_ENABLE_CYCLIC), CARD_ANS_CYCLIC_FAILED);  // gone
  }
  // Drains frames already on their way, then 100 ms of silence shows both deleted entries stopped.
  while (peer_->receive(f, 100)) {
  }
  EXPECT_FALSE(peer_->receive(f, 100));
}

TEST_P(CanPort, CyclicTableRefusesWhenFullOrWithoutPeriod) {
  // No configure() here: only the cyclic table is exercised, with 13 zero bytes as the frame.
  h_->pokeBytes(TQ500_DPRAM_CYCLIC_FRAME, std::vector<uint8_t>(13, 0));
  h_->poke32(TQ500_DPRAM_CYCLIC_TIMES, 0);
  h_->poke32(TQ500_DPRAM_CYCLIC_PERIOD, 0);
  // A period of 0 is refused, and the slot byte is set to TQ500_CYCLIC_SLOT_NONE.
  EXPECT_EQ(h_->command(CARD_CMD_ADD_CYCLIC), CARD_ANS_CYCLIC_FAILED);
  EXPECT_EQ(h_->peek(TQ500_DPRAM_CYCLIC_SLOT), TQ500_CYCLIC_SLOT_NONE);
  h_->poke32(TQ500_DPRAM_CYCLIC_PERIOD, 10000);
  // With a period of 10000 (one second), slots are handed out in order from 0 until all
  // TQ500_CYCLIC_SLOTS are taken.
  for (unsigned i = 0; i < TQ500_CYCLIC_SLOTS; ++i) {
    EXPECT_EQ(h_->command(CARD_CMD_ADD_CYCLIC), CARD_ANS_CYCLIC_OK);
    EXPECT_EQ(h_->peek(TQ500_DPRAM_CYCLIC_SLOT), i);
  }
  EXPECT_EQ(h_->command(CARD_CMD_ADD_CYCLIC), CARD_ANS_CYCLIC_FAILED);
  EXPECT_EQ(h_->peek(TQ500_DPRAM_CYCLIC_SLOT), TQ500_CYCLIC_SLOT_NONE);
  // Slot 200 names no entry, so REST fails.
  h_->poke(TQ500_DPRAM_CYCLIC_SLOT, 200);
  EXPECT_EQ(h_->command(CARD_CMD_CYCLIC_REST), CARD_ANS_CYCLIC_FAILED);
}

// Only Direct9030 and Strided are run here; kindName gives each instance a readable name.
INSTANTIATE_TEST_SUITE_P(Kinds, CanPort, testing::Values(sim::BridgeKind::Direct9030, sim::BridgeKind::Strided),
                         [](const auto& info) { return simtest::kindName(info.param); });

}  // namespace
