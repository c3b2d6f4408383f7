/*
 * Lets a handler yield for a moment: Qt's pending events other than user input are processed, and
 * pauseWithMessages wraps that between two 1 ms sleeps.
 */
#include "bus-utility/ui/message_pump.h"

#include <QCoreApplication>

#include "platform/clocks.h"

namespace korvane {

void dispatchPendingMessages() {
  QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}

void pauseWithMessages() {
  platform::sleepMs(1);
  dispatchPendingMessages();
  platform::sleepMs(1);
}

}  // namespace korvane
