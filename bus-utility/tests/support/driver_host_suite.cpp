/*
 * Starts one tq500drv from the build's bin directory before the suite's first test and stops it
 * after the last. The runtime directory is made first so that the host runs inside it.
 */
#include "driver_host_suite.h"

#include <csignal>
#include <string>

namespace korvane::test {

testsupport::RuntimeDir* DriverHostSuite::runtime_ = nullptr;
testsupport::DriverHostProcess* DriverHostSuite::driver_ = nullptr;

void DriverHostSuite::SetUpTestSuite() {
  runtime_ = new testsupport::RuntimeDir();
  driver_ = new testsupport::DriverHostProcess(std::string(KORVANE_BIN_DIR) + "/tq500drv", {});
}

void DriverHostSuite::TearDownTestSuite() {
  // driver_ is null here if making the runtime directory threw, so the stop is guarded.
  if (driver_) driver_->stop(SIGTERM);
  delete driver_;
  delete runtime_;
  driver_ = nullptr;
  runtime_ = nullptr;
}

void DriverHostSuite::ExpectCardsPublished() {
  ASSERT_TRUE(driver_->started());
  ASSERT_TRUE(driver_->waitForDevices(4)) << "tq500drv published no cards";
}

}  // namespace korvane::test
