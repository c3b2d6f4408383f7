// A tq500drv over one simulated card of the kind under test, a handle of its device and the
// card's test control.
#pragma once
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "card-driver/tests/driver_host.h"
#include "tq500_ioctl.h"
#include "platform/tests/support/eventually.h"
#include "simulation/card_control.h"

namespace drvtest {

using namespace tq500;

inline std::vector<uint8_t> bytes(std::initializer_list<uint8_t> b) { return b; }

using testsupport::eventually;

class CardFixture : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    host = std::make_unique<DriverHost>(
        std::vector<std::string>{"--bus", bus, "--card", GetParam() + ":0"}, 1);
    card = std::make_unique<CardClient>(host->devices()[0].path);
    control = std::make_unique<sim::CardControl>("card0");
  }
  void TearDown() override {
    control.reset();
    card.reset();
    host.reset();
  }

  // As the card library does it: activation, then the driver's interrupt handling.
  void activate() {
    ASSERT_EQ(card->result(IOCTL_TQ500_ACTIVATE_BOARD, {0}), 0);
    ASSERT_EQ(card->result(IOCTL_TQ500_INSTALL_IRQ, {0}), 0);
  }

  // Waits until the driver has taken everything the card said unasked so far (its start text, the
  // mode answer at the end of a restart): a text of our own, which the card sends after those and
  // only once the driver has filed the answer before it, has reached the driver's queue. Commands
  // from then on meet an idle card, and no earlier answer comes in with theirs.
  [[nodiscard]] bool cardQuiet() {
    control->emitDebugText("quiet");
    return eventually(
        [&] { return card->call(IOCTL_TQ500_GET_DEBUG_TEXT, {}, 102).bytes == bytes({'q', 'u', 'i', 'e', 't', 0}); });
  }

  // The card's command log since the last clear(), then cleared again.
  std::vector<uint8_t> takeLog() {
    auto log = control->commandLog();
    control->clear();
    return log;
  }

  RuntimeDir dir;  // first: the children inherit it
  std::string bus = "drvtest";
  std::unique_ptr<DriverHost> host;
  std::unique_ptr<CardClient> card;
  std::unique_ptr<sim::CardControl> control;
};

inline const auto kBothKinds = ::testing::Values(std::string("9030"), std::string("strided"));

inline std::string kindName(const ::testing::TestParamInfo<std::string>& info) {
  return info.param == "9030" ? "direct" : "strided";
}

}  // namespace drvtest
