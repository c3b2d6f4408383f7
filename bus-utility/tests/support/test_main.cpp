// Every Korvane test binary runs its cases inside one QApplication, offscreen, with a runtime
// directory of its own for Qt (and the programs it starts).
#include <gtest/gtest.h>

#include <QApplication>

#include "platform/tests/support/runtime_dir.h"

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen"
                                                                   : qgetenv("QT_QPA_PLATFORM"));
  const testsupport::RuntimeDir qtRuntime("XDG_RUNTIME_DIR");
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Korvane"));
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
