// Port control and configuration: bit-rate codes, the two acceptance byte orders, the one-byte
// port requests and what each export makes of its reply.
#include <gtest/gtest.h>

#include <cstring>
#include <ctime>
#include <functional>
#include <mutex>
#include <vector>

#include "card-library/tests/card_case.h"
#include "card-library/tests/test_support.h"
#include "card_layout.h"
#include "platform/clocks.h"
#include "tq500.h"
#include "tq500_ioctl.h"

namespace tq500test {
namespace {

using namespace tq500;
using Data = std::vector<uint8_t>;

class PortControlTest : public RuntimeDirTest {};

// One configuration call with the request code and exact input it must send; the card answers each
// with 0.
struct ConfigCase {
  const char* name;
  std::function<uint16_t()> call;
  uint32_t code;
  Data request;
};

Data Zeros(size_t n) { return Data(n, 0); }
// Joins two byte lists; used to pad requests with trailing zeros.
Data Cat(Data a, const Data& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Built once, so the calls and the card's expectations run over the same list in the same order.
const std::vector<ConfigCase>& ConfigCases() {
  static const std::vector<ConfigCase> cases = [] {
    // A CONFIG_PORT request is 20 bytes: port, card rate code, BT0, BT1, the acceptance code and
    // mask each most significant byte first, then 8 zeros; a CONTROLLER_CONFIG request is 12
    // bytes, code and mask least significant byte first, then rate code, BT0, BT1.
    std::vector<ConfigCase> c = {
        {"Config 125K, open filter",
         [] {
           // Acceptance code 0, mask 0xFFFFFFFF and rate index 4, which maps to card code 6; with
           // a fixed rate BT0 0x31 and BT1 0x1C go out as 0.
           PortConfig cfg{0, 0xFFFFFFFF, 4, 0x31, 0x1C};
           return TQ500_Config(0, 1, &cfg);
         },
         IOCTL_TQ500_CONFIG_PORT, Cat({1, 6, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF}, Zeros(8))},
        {"ConfigWithoutStruct: acceptance most significant byte first",
         [] { return TQ500_ConfigWithoutStruct(0, 1, 0x11223344, 0xAABBCCDD, 1, 0, 0); },
         IOCTL_TQ500_CONFIG_PORT,
         Cat({1, 1, 0, 0, 0x11, 0x22, 0x33, 0x44, 0xAA, 0xBB, 0xCC, 0xDD}, Zeros(8))},
        {"SJA1000Config: acceptance least significant byte first, bit rate last",
         [] { return TQ500_SJA1000Config(0, 1, 0x11223344, 0xAABBCCDD, 1, 0, 0); },
         IOCTL_TQ500_CONTROLLER_CONFIG, {1, 0x44, 0x33, 0x22, 0x11, 0xDD, 0xCC, 0xBB, 0xAA, 1, 0, 0}},
        {"Config: record byte 3 reaches the card first",
         [] {
           // On a little-endian host these bytes make the acceptance field 0x11223344 and the mask
           // 0x55667788, so the request begins with record byte 3; index 8 maps to code 11.
           const uint8_t raw[11] = {0x44, 0x33, 0x22, 0x11, 0x88, 0x77, 0x66, 0x55, 8, 0, 0};
           PortConfig cfg;
           std::memcpy(&cfg, raw, sizeof cfg);
           return TQ500_Config(0, 1, &cfg);
         },
         IOCTL_TQ500_CONFIG_PORT,
         Cat({1, 11, 0, 0, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88}, Zeros(8))},
        {"index 0: user timing with BT0 and BT1",
         [] { return TQ500_ConfigWithoutStruct(0, 1, 0, 0, 0, 0x31, 0x1C); }, IOCTL_TQ500_CONFIG_PORT,
         Cat({1, 12, 0x31, 0x1C, 0, 0, 0, 0, 0, 0, 0, 0}, Zeros(8))},
        {"index 9 counts as 0", [] { return TQ500_ConfigWithoutStruct(0, 1, 0, 0, 9, 0x31, 0x1C); },
         IOCTL_TQ500_CONFIG_PORT, Cat({1, 12, 0x31, 0x1C, 0, 0, 0, 0, 0, 0, 0, 0}, Zeros(8))},
        {"index 255 counts as 0 in SJA1000Config",
         [] { return TQ500_SJA1000Config(0, 1, 0, 0, 255, 0x31, 0x1C); }, IOCTL_TQ500_CONTROLLER_CONFIG,
         {1, 0, 0, 0, 0, 0, 0, 0, 0, 12, 0x31, 0x1C}},
        {"fixed rates send BT0 and BT1 as 0",
         [] { return TQ500_SJA1000Config(0, 1, 0, 0, 5, 0x31, 0x1C); }, IOCTL_TQ500_CONTROLLER_CONFIG,
         {1, 0, 0, 0, 0, 0, 0, 0, 0, 8, 0, 0}},
    };
    // The eight fixed rates and their card codes.
    const uint8_t codes[9] = {0, 1, 2, 4, 6, 8, 9, 10, 11};
    // Index n sends codes[n], for example index 3 gives code 4, and the BT0 and BT1 values 1 and 2
    // are dropped to zeros like every byte after the rate code.
    for (uint8_t index = 1; index <= 8; ++index)
      c.push_back({"fixed rate", [index] { return TQ500_ConfigWithoutStruct(0, 1, 0, 0, index, 1, 2); },
                   IOCTL_TQ500_CONFIG_PORT, Cat({1, codes[index]}, Zeros(18))});
    return c;
  }();
  return cases;
}

TEST_F(PortControlTest, ConfigurationRequests) {
  CardCase c([] {
    for (const ConfigCase& cc : ConfigCases()) {
      SCOPED_TRACE(cc.name);
      EXPECT_EQ(cc.call(), 0);
    }
  });
  // One expectation per case, in the order the calls are made.
  for (const ConfigCase& cc : ConfigCases()) c.card().expect(cc.code, cc.request, Bytes({0}));
  c.run();
}

TEST_F(PortControlTest, ConfigurationResults) {
  CardCase c([] {
    // A zeroed record means rate index 0, the user timing with code 12 and BT0 and BT1 of 0; the
    // card's 7 is returned.
    PortConfig cfg{};
    EXPECT_EQ(TQ500_Config(0, 1, &cfg), 7);
    EXPECT_EQ(TQ500_ConfigWithoutStruct(0, 1, 0, 0, 4, 0, 0), 2);
    EXPECT_EQ(TQ500_SJA1000Config(0, 1, 0, 0, 4, 0, 0), 23);
    EXPECT_EQ(TQ500_Config(0, 2, &cfg), 4);
  });
  // The SJA1000Config reply of 23 comes back unchanged; port 2 is turned away with 4 and no
  // request is queued for it.
  c.card().answer(IOCTL_TQ500_CONTROLLER_CONFIG, Bytes({23}));
  c.card().expect(IOCTL_TQ500_CONFIG_PORT, Cat({1, 12}, Zeros(18)), Bytes({7}));
  // Index 4 maps to code 6; this refused request makes the call return 2.
  c.card().expect(IOCTL_TQ500_CONFIG_PORT, Cat({1, 6}, Zeros(18)), Refused());
  c.run();
}

struct PortCall {
  const char* name;
  uint16_t (*call)(uint8_t, uint8_t);
  uint32_t code;
};

// Exports that take only a board and port and send the port as a one-byte request.
const std::vector<PortCall>& PortCalls() {
  static const std::vector<PortCall> calls = {
      {"Reset", TQ500_Reset, IOCTL_TQ500_RESET_PORT},
      {"Init", TQ500_Init, IOCTL_TQ500_INIT_PORT},
      {"HardwareReset", TQ500_HardwareReset, IOCTL_TQ500_HARDWARE_RESET},
      {"ClearBufferStatus", TQ500_ClearBufferStatus, IOCTL_TQ500_CLEAR_BUFFER_STATUS},
      {"ClearSoftBuffer", TQ500_ClearSoftBuffer, IOCTL_TQ500_CLEAR_SOFT_BUFFER},
      {"ClearTxSoftBuffer", TQ500_ClearTxSoftBuffer, IOCTL_TQ500_CLEAR_TX_SOFT_BUFFER},
      {"ClearRxSoftBuffer", TQ500_ClearRxSoftBuffer, IOCTL_TQ500_CLEAR_RX_SOFT_BUFFER},
      {"ClearDataOverrun", TQ500_ClearDataOverrun, IOCTL_TQ500_CLEAR_DATA_OVERRUN},
      {"EnableSJA1000", TQ500_EnableSJA1000, IOCTL_TQ500_ENABLE_CONTROLLER},
      {"DisableSJA1000", TQ500_DisableSJA1000, IOCTL_TQ500_DISABLE_CONTROLLER},
  };
  return calls;
}

// Each sends the port alone and returns the result byte, 2 when refused; port 2 sends nothing.
TEST_F(PortControlTest, PortRequests) {
  CardCase c([] {
    for (const PortCall& pc : PortCalls()) {
      SCOPED_TRACE(pc.name);
      EXPECT_EQ(pc.call(0, 1), 0);
      // Any nonzero card result, such as 27, is returned as is.
      EXPECT_EQ(pc.call(0, 1), 27);
      EXPECT_EQ(pc.call(0, 1), 2);
      EXPECT_EQ(pc.call(0, 2), 4);
    }
  }, MakeBoardInfo(TQ500_KIND_TQ500, 0, 1));
  for (const PortCall& pc : PortCalls()) {
    c.card().expect(pc.code, {1}, Bytes({0}));
    c.card().expect(pc.code, {1}, Bytes({27}));
    c.card().expect(pc.code, {1}, Refused());
  }
  c.run();
  // Each of these requests reserves a single byte for the reply.
  for (const PortCall& pc : PortCalls())
    for (const ReceivedRequest& r : c.requests(pc.code)) EXPECT_EQ(r.outputCapacity, 1u) << pc.name;
}

// The reading exports: what their outputs hold after success, card refusal and request failure.
TEST_F(PortControlTest, ReadingExports) {
  CardCase c([] {
    uint8_t mode = 0x77;
    // The reply is a result byte then the mode; mode takes the second byte only when the result is
    // 0 and is set to 0 otherwise, even though the second reply carries 1.
    EXPECT_EQ(TQ500_Check186Mode(0, &mode), 0);
    EXPECT_EQ(mode, 1);
    mode = 0x77;
    EXPECT_EQ(TQ500_Check186Mode(0, &mode), 23);
    EXPECT_EQ(mode, 0);
    mode = 0x77;
    EXPECT_EQ(TQ500_Check186Mode(0, &mode), 2);
    EXPECT_EQ(mode, 0);

    uint8_t status = 0x77;
    // Status has no result byte: its single reply byte is the status, and on refusal the output
    // keeps its old value.
    EXPECT_EQ(TQ500_Status(0, 1, &status), 0);  // whatever the byte says
    EXPECT_EQ(status, 0xE5);
    status = 0x77;
    EXPECT_EQ(TQ500_Status(0, 1, &status), 2);
    EXPECT_EQ(status, 0x77);

    uint8_t flag = 0x77;
    EXPECT_EQ(TQ500_IsTxTimeout(0, 1, &flag), 0);
    EXPECT_EQ(flag, 1);
    // A refused IsTxTimeout sets the flag to 0xFF instead of leaving it as it was.
    EXPECT_EQ(TQ500_IsTxTimeout(0, 1, &flag), 2);
    EXPECT_EQ(flag, 0xFF);

    uint8_t value = 0x77;
    // InputByte sends port and register and reads a result byte then the value.
    EXPECT_EQ(TQ500_InputByte(0, 1, 4, &value), 0);
    EXPECT_EQ(value, 0x7E);
    EXPECT_EQ(TQ500_InputByte(0, 1, 2, &value), 23);  // the value byte is taken all the same
    EXPECT_EQ(value, 0x11);
    value = 0x77;
    EXPECT_EQ(TQ500_InputByte(0, 1, 2, &value), 2);
    EXPECT_EQ(value, 0x77);
  });
  FakeDeviceServer& card = c.card();
  card.expect(IOCTL_TQ500_CHECK_186_MODE, {}, Bytes({0, 1}));
  card.expect(IOCTL_TQ500_CHECK_186_MODE, {}, Bytes({23, 1}));
  card.expect(IOCTL_TQ500_CHECK_186_MODE, {}, Refused());
  card.expect(IOCTL_TQ500_PORT_STATUS, {1}, Bytes({0xE5}));
  card.expect(IOCTL_TQ500_PORT_STATUS, {1}, Refused());
  card.expect(IOCTL_TQ500_IS_TX_TIMEOUT, {1}, Bytes({1}));
  card.expect(IOCTL_TQ500_IS_TX_TIMEOUT, {1}, Refused());
  card.expect(IOCTL_TQ500_READ_CONTROLLER_REG, {1, 4}, Bytes({0, 0x7E}));
  card.expect(IOCTL_TQ500_READ_CONTROLLER_REG, {1, 2}, Bytes({23, 0x11}));
  card.expect(IOCTL_TQ500_READ_CONTROLLER_REG, {1, 2}, Refused());
  c.run();
  // Replies with a result and a value reserve two bytes of output.
  EXPECT_EQ(c.requests(IOCTL_TQ500_CHECK_186_MODE)[0].outputCapacity, 2u);
  EXPECT_EQ(c.requests(IOCTL_TQ500_READ_CONTROLLER_REG)[0].outputCapacity, 2u);
}

TEST_F(PortControlTest, WritingExports) {
  CardCase c([] {
    // OutputByte sends port, register and value in that order, SetSystemMsg port and message; card
    // results such as 239 pass through.
    EXPECT_EQ(TQ500_OutputByte(0, 1, 1, 8), 0);
    EXPECT_EQ(TQ500_SetSystemMsg(0, 1, 1), 0);
    EXPECT_EQ(TQ500_SetSystemMsg(0, 1, 0x80), 239);
    EXPECT_EQ(TQ500_AutoResetFirmware(0, 1), 0);
    // AutoResetFirmware sends its second argument alone, so 0 reaches the card as a single 0 byte.
    EXPECT_EQ(TQ500_AutoResetFirmware(0, 0), 2);
  });
  FakeDeviceServer& card = c.card();
  card.expect(IOCTL_TQ500_WRITE_CONTROLLER_REG, {1, 1, 8}, Bytes({0}));
  card.expect(IOCTL_TQ500_SET_SYSTEM_MSG, {1, 1}, Bytes({0}));
  card.expect(IOCTL_TQ500_SET_SYSTEM_MSG, {1, 0x80}, Bytes({239}));
  card.expect(IOCTL_TQ500_AUTO_RESET_FW, {1}, Bytes({0}));
  card.expect(IOCTL_TQ500_AUTO_RESET_FW, {0}, Refused());
  c.run();
}

// Reads the fields as local time; tm_isdst of -1 lets mktime settle daylight saving, so both times
// convert the same way.
std::time_t ToTime(const CardDateTime& t) {
  std::tm tm{};
  tm.tm_year = t.year - 1900;
  tm.tm_mon = t.month - 1;
  tm.tm_mday = t.day;
  tm.tm_hour = t.hour;
  tm.tm_min = t.minute;
  tm.tm_sec = t.second;
  tm.tm_isdst = -1;
  return std::mktime(&tm);
}

// The card's packed date and time in the first 7 of 16 bytes, taken from the local time.
TEST_F(PortControlTest, AdjustDateTimeSendsTheCardsLayout) {
  // Outlive the card's server, whose thread fills them.
  std::mutex mutex;
  // Each entry pairs a request with the local time read when it arrived.
  std::vector<std::pair<Data, platform::SystemTime>> seen;
  // The first request is answered 0 and the second 36, which AdjustDateTime returns unchanged.
  CardCase c([] {
    EXPECT_EQ(TQ500_AdjustDateTime(0), 0);
    EXPECT_EQ(TQ500_AdjustDateTime(0), 36);
  });
  c.card().answer(IOCTL_TQ500_SET_DATE_TIME, [&](const ReceivedRequest& r) {
    std::lock_guard lock(mutex);
    seen.emplace_back(r.input, platform::getLocalTime());
    return Bytes({seen.size() == 1 ? uint8_t{0} : uint8_t{36}});
  });
  c.run();
  std::lock_guard lock(mutex);
  ASSERT_EQ(seen.size(), 2u);
  for (const auto& [request, now] : seen) {
    // The packed record fills the first 7 bytes and the remaining 9 must be zero.
    ASSERT_EQ(request.size(), kDateTimeRequestSize);
    CardDateTime sent;
    std::memcpy(&sent, request.data(), sizeof sent);
    EXPECT_EQ(Data(request.begin() + 7, request.end()), Zeros(9));
    CardDateTime arrived{now.year,
                         static_cast<uint8_t>(now.month),
                         static_cast<uint8_t>(now.day),
                         static_cast<uint8_t>(now.hour),
                         static_cast<uint8_t>(now.minute),
                         static_cast<uint8_t>(now.second)};
    // Arrival minus sent time in whole seconds, so 0 is expected when both fall in the same
    // second.
    const double behind = std::difftime(ToTime(arrived), ToTime(sent));
    EXPECT_GE(behind, 0.0);
    EXPECT_LE(behind, 60.0);  // built just before it arrived; generous for a loaded machine
  }
}

}  // namespace
}  // namespace tq500test
