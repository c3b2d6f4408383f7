// The Qt tests run without a display, on the offscreen platform, one QApplication per process,
// with a runtime directory of its own for Qt (and the programs it starts).
#include <gtest/gtest.h>

#include <QApplication>
#include <cstdlib>

#include "platform/tests/support/runtime_dir.h"

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  const testsupport::RuntimeDir qtRuntime("XDG_RUNTIME_DIR");
  testing::InitGoogleTest(&argc, argv);
  QApplication app(argc, argv);
  return RUN_ALL_TESTS();
}
