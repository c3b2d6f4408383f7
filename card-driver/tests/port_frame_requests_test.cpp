// Port configuration, controller requests, frames both ways over the virtual bus, the receive
// buffers with their overflow flag, and the cyclic messages, through tq500drv.
#include "card_layout.h"
#include "card-driver/tests/card_fixture.h"
#include "simulation/virtual_bus.h"

namespace drvtest {
namespace {

constexpr uint8_t kCode125K = 6;

// IOCTL_TQ500_CONFIG_PORT: port, bit-rate code, BT0, BT1, code and mask most significant first.
std::vector<uint8_t> configRequest(uint8_t rateCode, uint32_t accCode = 0, uint32_t accMask = 0xFFFFFFFF) {
  std::vector<uint8_t> r = {1, rateCode, 0, 0};
  for (uint32_t v : {accCode, accMask})
    for (int shift = 24; shift >= 0; shift -= 8) r.push_back(uint8_t(v >> shift));
  r.resize(20, 0);
  return r;
}

// IOCTL_TQ500_SEND_MSG of an 11-bit frame.
std::vector<uint8_t> frame11(uint16_t id, std::vector<uint8_t> data) {
  std::vector<uint8_t> r = {1, uint8_t(data.size()), uint8_t(id >> 3), uint8_t(id << 5)};
  r.insert(r.end(), data.begin(), data.end());
  return r;
}

class PortFrames : public CardFixture {
 protected:
  void SetUp() override {
    CardFixture::SetUp();
    activate();
    ASSERT_TRUE(cardQuiet());  // the start text no longer stands before the first answer
    node = sim::BusNode::attach(bus, 125000);
    ASSERT_EQ(card->result(IOCTL_TQ500_CONFIG_PORT, configRequest(kCode125K)), 0);
    control->clear();
  }
  void TearDown() override {
    node.reset();
    CardFixture::TearDown();
  }

  Reply receive(uint8_t port = 1) { return card->call(IOCTL_TQ500_RECEIVE_MSG, {port}, 22); }

  void offer(uint32_t id, uint8_t len) {
    sim::BusFrame f;
    f.id = id;
    f.len = len;
    for (uint8_t i = 0; i < len; ++i) f.data[i] = uint8_t(id + i);
    ASSERT_TRUE(node->send(f));
  }

  std::unique_ptr<sim::BusNode> node;
};

TEST_P(PortFrames, ConfigurationSteps) {
  control->clear();
  EXPECT_EQ(card->result(IOCTL_TQ500_CONFIG_PORT, configRequest(kCode125K)), 0);
  EXPECT_EQ(takeLog(), bytes({CARD_CMD_CONFIG_CONTROLLER, CARD_CMD_UPDATE_STATUS, CARD_CMD_CLEAR_BUFFER_STATUS}));
  struct Row {
    const char* name;
    void (*arrange)(sim::CardControl&);
    uint8_t result;
  } rows[] = {
      {"ControllerRefuses", [](sim::CardControl& c) { c.answerWith(CARD_ANS_CONFIG_FAILED); }, 7},
      {"ControllerAnswersWrongly", [](sim::CardControl& c) { c.answerWith(0x00); }, 23},
      {"ControllerSilent", [](sim::CardControl& c) { c.silentFor(1); }, 23},
      {"StatusPairInvalid", [](sim::CardControl& c) { c.setStatusPair(0x12, 0x00); }, 23},
      {"StatusZero", [](sim::CardControl& c) { c.setStatusPair(0x00, 0xFF); }, 23},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    control->clear();
    row.arrange(*control);
    EXPECT_EQ(card->result(IOCTL_TQ500_CONFIG_PORT, configRequest(kCode125K)), row.result);
    control->clear();
    control->clearStatusPair();
  }
}

TEST_P(PortFrames, ControllerConfigurationWithoutStatusSteps) {
  std::vector<uint8_t> req = {1, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, kCode125K, 0, 0};
  EXPECT_EQ(card->result(IOCTL_TQ500_CONTROLLER_CONFIG, req), 0);
  EXPECT_EQ(takeLog(), bytes({CARD_CMD_CONFIG_CONTROLLER}));
  control->answerWith(CARD_ANS_CONFIG_FAILED);
  EXPECT_EQ(card->result(IOCTL_TQ500_CONTROLLER_CONFIG, req), 7);
  control->answerWith(0xEA);
  EXPECT_EQ(card->result(IOCTL_TQ500_CONTROLLER_CONFIG, req), 23);
}

TEST_P(PortFrames, PortStatusKeepsTheLastValidPair) {
  control->setStatusPair(0x12, 0xED);
  EXPECT_EQ(card->result(IOCTL_TQ500_PORT_STATUS, {1}), 0x12);
  control->setStatusPair(0x34, 0x00);
  EXPECT_EQ(card->result(IOCTL_TQ500_PORT_STATUS, {1}), 0x12);
  control->setTxTimeoutFlag(1);
  EXPECT_EQ(card->result(IOCTL_TQ500_IS_TX_TIMEOUT, {1}), 1);
}

// Requests with one accepted answer: 0 for it, 23 for a wrong one or none.
struct OneAnswer {
  const char* name;
  uint32_t code;
  std::vector<uint8_t> request;
  uint8_t command;
};

TEST_P(PortFrames, SingleAnswerRequests) {
  const OneAnswer rows[] = {
      {"EnableController", IOCTL_TQ500_ENABLE_CONTROLLER, {1}, CARD_CMD_ENABLE_CONTROLLER},
      {"DisableController", IOCTL_TQ500_DISABLE_CONTROLLER, {1}, CARD_CMD_DISABLE_CONTROLLER},
      {"WriteRegister", IOCTL_TQ500_WRITE_CONTROLLER_REG, {1, 4, 0x55}, CARD_CMD_WRITE_CONTROLLER_REG},
      {"ClearSoftBuffer", IOCTL_TQ500_CLEAR_SOFT_BUFFER, {1}, CARD_CMD_CLEAR_SOFT_BUFFER},
      {"ClearBufferStatus", IOCTL_TQ500_CLEAR_BUFFER_STATUS, {1}, CARD_CMD_CLEAR_BUFFER_STATUS},
      {"ClearTxSoftBuffer", IOCTL_TQ500_CLEAR_TX_SOFT_BUFFER, {1}, CARD_CMD_CLEAR_TX_SOFT_BUFFER},
      {"ClearRxSoftBuffer", IOCTL_TQ500_CLEAR_RX_SOFT_BUFFER, {1}, CARD_CMD_CLEAR_RX_SOFT_BUFFER},
      {"ClearDataOverrun", IOCTL_TQ500_CLEAR_DATA_OVERRUN, {1}, CARD_CMD_READ_CONTROLLER_REG},
      {"SystemMessagesOn", IOCTL_TQ500_SET_SYSTEM_MSG, {1, 1}, CARD_CMD_SYSTEM_MSG_ON},
      {"SystemMessagesOff", IOCTL_TQ500_SET_SYSTEM_MSG, {1, 0}, CARD_CMD_SYSTEM_MSG_OFF},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    control->clear();
    EXPECT_EQ(card->result(row.code, row.request), 0);
    EXPECT_EQ(takeLog().at(0), row.command);
    control->answerWith(0x00);
    EXPECT_EQ(card->result(row.code, row.request), 23);
    control->clear();
    control->silentFor(1);
    EXPECT_EQ(card->result(row.code, row.request), 23);
    control->clear();
  }
  control->answerWith(CARD_ANS_SYSTEM_MSG_REFUSED);
  EXPECT_EQ(card->result(IOCTL_TQ500_SET_SYSTEM_MSG, {1, 1}), 239);
}

TEST_P(PortFrames, ControllerRegisterRead) {
  ASSERT_EQ(card->result(IOCTL_TQ500_WRITE_CONTROLLER_REG, {1, 16, 0x5A}), 0);  // acceptance code 0
  Reply r = card->call(IOCTL_TQ500_READ_CONTROLLER_REG, {1, 16}, 2);
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.bytes.size(), 2u);
  EXPECT_EQ(r.bytes[0], 0);
  control->answerWith(0x00);
  EXPECT_EQ(card->call(IOCTL_TQ500_READ_CONTROLLER_REG, {1, 16}, 2).bytes, bytes({23, 0}));
}

TEST_P(PortFrames, SentFramesAppearOnTheBus) {
  ASSERT_EQ(card->result(IOCTL_TQ500_SEND_MSG, frame11(0x123, {1, 2, 3})), 0);
  sim::BusFrame f;
  ASSERT_TRUE(node->receive(f, 5000));
  EXPECT_EQ(f.id, 0x123u);
  EXPECT_FALSE(f.extended);
  ASSERT_EQ(f.len, 3);
  EXPECT_EQ(f.data[2], 3);

  // No data (4 request bytes) and a 29-bit frame of 8 bytes (14).
  ASSERT_EQ(card->result(IOCTL_TQ500_SEND_MSG, frame11(0x7FF, {})), 0);
  ASSERT_TRUE(node->receive(f, 5000));
  EXPECT_EQ(f.len, 0);
  const uint32_t id = 0x1ABCDEF0;
  std::vector<uint8_t> ext = {1, 0x88, uint8_t(id >> 21), uint8_t(id >> 13), uint8_t(id >> 5), uint8_t(id << 3),
                              1, 2, 3, 4, 5, 6, 7, 8};
  ASSERT_EQ(card->result(IOCTL_TQ500_SEND_MSG, ext), 0);
  ASSERT_TRUE(node->receive(f, 5000));
  EXPECT_TRUE(f.extended);
  EXPECT_EQ(f.id, id);
  EXPECT_EQ(f.data[7], 8);

  // 3 bytes already fail the code's minimum input; 16 fail the frame size.
  const std::pair<size_t, NTSTATUS> wrongSizes[] = {{3, STATUS_BUFFER_TOO_SMALL}, {16, STATUS_INVALID_BUFFER_SIZE}};
  for (auto [n, status] : wrongSizes) {
    Reply r = card->call(IOCTL_TQ500_SEND_MSG, std::vector<uint8_t>(n, 0), 1);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.status, status);
    EXPECT_TRUE(r.bytes.empty());
  }
  control->answerWith(CARD_ANS_TX_FAILED);
  EXPECT_EQ(card->result(IOCTL_TQ500_SEND_MSG, frame11(0x1, {})), 22);
  control->clear();
  control->silentFor(1);
  EXPECT_EQ(card->result(IOCTL_TQ500_SEND_MSG, frame11(0x1, {})), 23);
}

TEST_P(PortFrames, ReceivedFramesAreDeliveredWithTimeStamps) {
  EXPECT_EQ(receive().bytes, bytes({21}));
  EXPECT_EQ(receive(2).bytes, bytes({4}));
  for (uint32_t id = 0x100; id < 0x103; ++id) offer(id, 2);
  // The card hands over what it holds at the request: the three may come in more than one buffer.
  ASSERT_TRUE(eventually([&] {
    Reply c = card->call(IOCTL_TQ500_RX_MSG_COUNT, {1}, 3);
    return c.ok && c.bytes.size() == 3 && c.bytes[0] == 0 && c.bytes[1] >= 1 && c.bytes[1] <= 3;
  }));
  uint64_t lastStamp = 0;
  for (uint32_t id = 0x100; id < 0x103; ++id) {
    Reply r;
    ASSERT_TRUE(eventually([&] { return (r = receive()).bytes.size() != 1 || r.bytes[0] != 21; }));
    ASSERT_EQ(r.bytes.size(), 22u);
    EXPECT_EQ(r.bytes[0], 0);
    EXPECT_EQ(r.bytes[1], 2);  // info: 11-bit, two data bytes
    EXPECT_EQ(uint16_t(r.bytes[2] << 3 | r.bytes[3] >> 5), id);
    EXPECT_EQ(r.bytes[4], uint8_t(id));
    auto dword = [&](int at) {
      return uint32_t(r.bytes[at]) | uint32_t(r.bytes[at + 1]) << 8 | uint32_t(r.bytes[at + 2]) << 16 |
             uint32_t(r.bytes[at + 3]) << 24;
    };
    const uint64_t stamp = uint64_t(dword(14)) << 32 | dword(18);
    EXPECT_GE(stamp, lastStamp);
    lastStamp = stamp;
  }
  EXPECT_GT(lastStamp, 0u);
  EXPECT_EQ(receive().bytes, bytes({21}));
}

TEST_P(PortFrames, OverflowFlagMarksEveryRecordUntilCleared) {
  for (uint32_t id = 1; id <= 4; ++id) offer(id, 1);
  ASSERT_TRUE(eventually([&] { return card->call(IOCTL_TQ500_RX_MSG_COUNT, {1}, 3).bytes[1] >= 1; }));
  // Let all four settle into the card before the next hand-over.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(receive().bytes[0], 0);  // the first buffer, handed over normally
  size_t left = card->call(IOCTL_TQ500_RX_MSG_COUNT, {1}, 3).bytes[1];
  while (left-- > 0) receive();
  control->answerWith(CARD_ANS_RX_BUFFER_A_OVERRUN);
  Reply r = receive();
  ASSERT_EQ(r.bytes.size(), 22u);
  EXPECT_EQ(r.bytes[0], 22);
  offer(9, 1);
  ASSERT_TRUE(eventually([&] {
    Reply n = receive();
    if (n.bytes.size() != 22) return false;
    EXPECT_EQ(n.bytes[0], 22);
    return true;
  }));
  EXPECT_EQ(card->result(IOCTL_TQ500_CLEAR_BUFFER_STATUS, {1}), 0);
  offer(10, 1);
  Reply after;
  ASSERT_TRUE(eventually([&] { return (after = receive()).bytes.size() == 22; }));
  EXPECT_EQ(after.bytes[0], 0);
}

TEST_P(PortFrames, FailedHandOverAndBufferReturn) {
  control->silentFor(1);
  EXPECT_EQ(receive().bytes, bytes({21}));  // fetch time-out reads as no frame
  control->clear();
  control->silentFor(1);
  EXPECT_EQ(card->call(IOCTL_TQ500_RX_MSG_COUNT, {1}, 3).bytes, bytes({23, 0, 0}));
  control->clear();
  EXPECT_EQ(card->call(IOCTL_TQ500_RX_MSG_COUNT, {1}, 3).bytes, bytes({23, 0, 0}));  // none: 23

  offer(0x55, 1);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  control->reportRecords(65);
  EXPECT_EQ(receive().bytes, bytes({21}));  // more than 64 records: none
  control->clear();
  ASSERT_EQ(card->result(IOCTL_TQ500_CLEAR_SOFT_BUFFER, {1}), 0);

  offer(0x56, 1);
  ASSERT_TRUE(eventually([&] { return card->call(IOCTL_TQ500_RX_MSG_COUNT, {1}, 3).bytes[1] == 1; }));
  control->answerWith(0x00);  // the buffer return is answered wrongly; the record still comes
  Reply r = receive();
  ASSERT_EQ(r.bytes.size(), 22u);
  EXPECT_EQ(r.bytes[0], 23);
  EXPECT_EQ(uint16_t(r.bytes[2] << 3 | r.bytes[3] >> 5), 0x56);
}

// A frame's answer that comes after its wait ended must not end the next command's wait: that
// wait judges its own slot and keeps waiting for its own answer.
TEST_P(PortFrames, LateAnswerOfAnEarlierCommandDoesNotEndTheNextWait) {
  // Far beyond the frame's wait of 20 ms, and well inside the next command's wait of 3 s, also
  // when a busy machine holds a thread back for a while.
  control->lateBy(1000);
  EXPECT_EQ(card->result(IOCTL_TQ500_SEND_MSG, frame11(0x1, {})), 23);
  control->lateBy(2000);  // the next command's own answer comes after the stray one
  EXPECT_EQ(card->result(IOCTL_TQ500_INIT_PORT, {1}), 0);
  EXPECT_EQ(takeLog(), bytes({CARD_CMD_SEND_MSG, CARD_CMD_RUN_FIRMWARE, CARD_CMD_RUN_USER_PROGRAM}));
}

TEST_P(PortFrames, CyclicMessages) {
  std::vector<uint8_t> add(25, 0);
  add[0] = 1;
  const auto f = frame11(0x321, {0xAA});
  std::copy(f.begin() + 1, f.end(), add.begin() + 1);
  add[14] = 10;  // 1 ms
  add[18] = 3;   // three times
  Reply r = card->call(IOCTL_TQ500_ADD_CYCLIC_TX, add, 2);
  ASSERT_TRUE(r.ok);
  ASSERT_EQ(r.bytes.size(), 2u);
  ASSERT_EQ(r.bytes[0], 0);
  const uint8_t slot = r.bytes[1];
  Reply rest = card->call(IOCTL_TQ500_CYCLIC_TX_REST, {1, slot}, 5);
  EXPECT_EQ(rest.bytes, bytes({0, 3, 0, 0, 0}));
  ASSERT_EQ(card->result(IOCTL_TQ500_ENABLE_CYCLIC_TX, {1, slot}), 0);
  for (int i = 0; i < 3; ++i) {
    sim::BusFrame got;
    ASSERT_TRUE(node->receive(got, 5000));
    EXPECT_EQ(got.id, 0x321u);
  }
  EXPECT_EQ(card->result(IOCTL_TQ500_DISABLE_CYCLIC_TX, {1, slot}), 0);
  EXPECT_EQ(card->result(IOCTL_TQ500_DELETE_CYCLIC_TX, {1, slot}), 0);
  EXPECT_EQ(card->result(IOCTL_TQ500_DELETE_CYCLIC_TX, {1, slot}), 24);
  EXPECT_EQ(card->call(IOCTL_TQ500_CYCLIC_TX_REST, {1, slot}, 5).bytes, bytes({24, 0, 0, 0, 0}));
  control->answerWith(0x00);
  EXPECT_EQ(card->result(IOCTL_TQ500_ENABLE_CYCLIC_TX, {1, slot}), 23);
  control->clear();
  control->answerWith(0x00);
  EXPECT_EQ(card->call(IOCTL_TQ500_ADD_CYCLIC_TX, add, 2).bytes, bytes({23, 0xFF}));
  control->clear();

  // Fill the table; a full table answers F5 and leaves no slot.
  for (int i = 0; i < 300; ++i) {
    Reply a = card->call(IOCTL_TQ500_ADD_CYCLIC_TX, add, 2);
    if (a.bytes[0] != 0) {
      EXPECT_EQ(a.bytes, bytes({24, 0xFF}));
      break;
    }
  }
  // Answered F4 while the card left slot 0xFF: still no entry.
  control->answerWith(CARD_ANS_CYCLIC_OK);
  EXPECT_EQ(card->call(IOCTL_TQ500_ADD_CYCLIC_TX, add, 2).bytes, bytes({24, 0xFF}));
  EXPECT_EQ(card->call(IOCTL_TQ500_DPRAM_READ_BYTE, {1, 0, 0x6B, 0x1F}, 1).bytes, bytes({0xFF}));
}

INSTANTIATE_TEST_SUITE_P(Kinds, PortFrames, kBothKinds, kindName);

}  // namespace
}  // namespace drvtest
