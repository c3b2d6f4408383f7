// The request-level checks every control code passes before its action.
#include <gtest/gtest.h>

#include "card-driver/tests/driver_harness.h"

namespace {

using K = fake::Card::Kind;

// Fixture: a started direct card with one handle open, so each test reaches the request checks
// rather than a refused open.
struct Checks : testing::Test {
  Checks() : card(K::Direct, 0x9030, 0xC101), driver(card) {
    EXPECT_EQ(driver.start(), STATUS_SUCCESS);
    EXPECT_EQ(driver.pnp.open(&handle), STATUS_SUCCESS);
  }
  // The input holds in bytes, each set to 1. The output capacity is out bytes.
  kmdf::PnpDevice::Reply send(uint32_t code, size_t in, uint32_t out) {
    std::vector<uint8_t> input(in, 1);
    return driver.pnp.control(handle, code, input, out);
  }
  fake::Card card;
  harness::Driver driver;
  uint64_t handle = 0;
};

// The unknown code is refused as an invalid request when output room is given, but as too small
// with none. This shows the output size is checked before the code is looked up. SEND_MSG is
// refused as too small with 3 bytes and as an invalid size with 16.
TEST_F(Checks, RefusedRequestsReturnNoData) {
  struct Case {
    const char* what;
    uint32_t code;
    size_t in;
    uint32_t out;
    NTSTATUS status;
  };
  const Case cases[] = {
      {"no output at all", tq500::IOCTL_TQ500_REMOVE_USER_ISR, 1, 0, STATUS_BUFFER_TOO_SMALL},
      {"board info output short", tq500::IOCTL_TQ500_GET_BOARD_INFO, 0, 15, STATUS_BUFFER_TOO_SMALL},
      {"debug text output short", tq500::IOCTL_TQ500_GET_DEBUG_TEXT, 0, 101, STATUS_BUFFER_TOO_SMALL},
      {"read byte input short", tq500::IOCTL_TQ500_DPRAM_READ_BYTE, 3, 1, STATUS_BUFFER_TOO_SMALL},
      {"cyclic entry input short", tq500::IOCTL_TQ500_ADD_CYCLIC_TX, 21, 2, STATUS_BUFFER_TOO_SMALL},
      {"output checked before input", tq500::IOCTL_TQ500_RX_MSG_COUNT, 0, 2, STATUS_BUFFER_TOO_SMALL},
      {"frame of 3 bytes", tq500::IOCTL_TQ500_SEND_MSG, 3, 1, STATUS_BUFFER_TOO_SMALL},
      {"frame of 16 bytes", tq500::IOCTL_TQ500_SEND_MSG, 16, 1, STATUS_INVALID_BUFFER_SIZE},
      {"unknown code", 0x222FFC, 0, 64, STATUS_INVALID_DEVICE_REQUEST},
      {"unknown code, no output", 0x222FFC, 0, 0, STATUS_BUFFER_TOO_SMALL},
      {"other device type", 0x00170004, 4, 4, STATUS_INVALID_DEVICE_REQUEST},
  };
  // SCOPED_TRACE adds the case's text to any failure inside this iteration.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto reply = send(c.code, c.in, c.out);
    EXPECT_EQ(reply.status, c.status);
    EXPECT_TRUE(reply.output.empty());
  }
}

// With no buffers at all, every listed code and the unknown code still get
// STATUS_DEVICE_NOT_CONNECTED, not STATUS_BUFFER_TOO_SMALL. So the not-ready check comes before
// every size check.
TEST_F(Checks, NotReadyRefusesEveryCodeFirst) {
  driver.pnp.releaseHardware();
  for (const auto& info : tq500::kControlCodes) {
    auto reply = send(info.code, 0, 0);
    EXPECT_EQ(reply.status, STATUS_DEVICE_NOT_CONNECTED) << info.name;
    EXPECT_TRUE(reply.output.empty());
  }
  EXPECT_EQ(send(0x222FFC, 0, 0).status, STATUS_DEVICE_NOT_CONNECTED);
}

}  // namespace
