// The user-interface thread's pauses inside a handler. What waits for the thread (rows and
// reports the workers posted, timers, painting) is let through; the user's input is not, so a key
// or click typed ahead runs after the handler that pauses, never inside it.
#pragma once

namespace korvane {

// Dispatches what is pending, user input excepted.
void dispatchPendingMessages();

// 1 ms, the pending messages, 1 ms.
void pauseWithMessages();

}  // namespace korvane
