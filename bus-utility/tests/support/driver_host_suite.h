// A test suite that shares one tq500drv with its default cards, in a private runtime directory,
// for the whole binary: the card library looks for cards once per process.
#pragma once
#include <gtest/gtest.h>

#include "platform/tests/support/driver_host_process.h"
#include "platform/tests/support/runtime_dir.h"

namespace korvane::test {

class DriverHostSuite : public ::testing::Test {
 protected:
  static void SetUpTestSuite();
  static void TearDownTestSuite();
  // In SetUp: the host runs and has published its four cards.
  static void ExpectCardsPublished();

  static testsupport::RuntimeDir* runtime_;
  static testsupport::DriverHostProcess* driver_;
};

}  // namespace korvane::test
