// A fixture for tests against the driver host tq500drv of this build with its default simulated
// cards, started by the test once it has forked its children.
#pragma once
#include <signal.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "card-library/tests/test_support.h"
#include "platform/tests/support/driver_host_process.h"
#include "platform/tests/support/eventually.h"
#include "platform/tests/support/process_status.h"

namespace tq500test {

class DriverHostTest : public RuntimeDirTest {
 protected:
  void StartDriver() {
    driver_.emplace(std::string(TQ500_BIN_DIR) + "/tq500drv", std::vector<std::string>{});
    ASSERT_TRUE(driver_->started());
    ASSERT_TRUE(driver_->waitForDevices(4, std::chrono::seconds(10))) << "tq500drv published no cards";
  }
  // A signal to the running driver host that leaves it running (SIGSTOP, SIGCONT); after SIGSTOP,
  // once each of its threads has stopped.
  void SignalDriver(int signal) {
    ASSERT_TRUE(driver_);
    ASSERT_EQ(::kill(driver_->pid(), signal), 0);
    if (signal == SIGSTOP) {
      ASSERT_TRUE(testsupport::eventually([&] { return testsupport::allThreadsStopped(driver_->pid()); }));
    }
  }
  // Its exit status after the signal; none when it was not started.
  std::optional<int> StopDriver(int signal = SIGTERM) {
    if (!driver_) return std::nullopt;
    const int status = driver_->stop(signal);
    driver_.reset();
    return status;
  }
  void TearDown() override {
    StopDriver();
    RuntimeDirTest::TearDown();
  }

 private:
  std::optional<testsupport::DriverHostProcess> driver_;
};

}  // namespace tq500test
