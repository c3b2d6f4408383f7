#include "bus-utility/ui/posted_message.h"

#include <QCoreApplication>
#include <QEvent>

namespace korvane {

void postPrivateMessage(QObject* receiver, int type) {
  // A copy made inside Qt, not `new` here: the copy's memory is then written by Qt only.
  const QEvent prototype(static_cast<QEvent::Type>(type));
  QCoreApplication::postEvent(receiver, prototype.clone());
}

}  // namespace korvane
