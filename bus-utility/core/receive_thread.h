// The receive thread: takes the frames of every running port out of the open board's library
// and stores them in the port's ring, for the display thread.
#pragma once
#include <cstdint>

namespace korvane {

// Polls ports 0 .. portCount - 1 of board `boardNo` until workerStopRequest is set.
void ReceiveThreadProc(uint8_t boardNo, uint8_t portCount);

// One batch of a port: fetches `count` frames straight into the ring's slots, keeping those
// that pass the port's filter while there is room, and publishes the write index once.
// Returns false when it ended early on a stop request.
bool ReceiveBatch(uint8_t boardNo, int port, uint16_t count);

}  // namespace korvane
