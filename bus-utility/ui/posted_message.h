// A private message posted to a window from a worker thread. It carries nothing: what it
// announces waits in the sender's own store, under a lock of the sender's.
#pragma once

class QObject;

namespace korvane {

// Posts an event of `type` to `receiver`, to be handled on the receiver's thread. The event is
// made and freed by Qt alone: Qt's queue hands it over under a lock the race detector cannot see,
// so no instrumented code may write it on the posting thread.
void postPrivateMessage(QObject* receiver, int type);

}  // namespace korvane
