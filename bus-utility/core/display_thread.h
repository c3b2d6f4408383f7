// The display thread: drains every running port's ring, turns each frame into a grid row and
// hands it to the user-interface thread; serves the clear requests.
#pragma once
#include <cstdint>

#include "bus-utility/core/grid_row.h"

namespace korvane {

// Serves ports 0 .. portCount - 1 until workerStopRequest is set. Rows go to `sink`; a row
// that the sink refuses is freed here. While no port has a frame to show, the thread sleeps on
// displayWake: whoever stores a frame, asks for a clear, resumes a port or makes room rings it.
void DisplayThreadProc(uint8_t portCount, GridRowSink& sink);

// One pass over one port: the clear request, then one batch of the frames waiting in its ring,
// as far as the sink has room for the port. Returns false when it found nothing it could show
// (the caller sleeps), or ended on a stop request.
bool DisplayPort(int port, GridRowSink& sink);

// Rings displayWake: a frame, a clear request or a resumed port waits for the display thread.
void WakeDisplayThread();

}  // namespace korvane
