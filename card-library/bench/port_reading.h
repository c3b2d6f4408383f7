// The reading loop of the full-rate benchmarks, for a card port or a plain board's port alike: as
// the bus utility's receive thread reads (the number of frames waiting, that many frames one at a
// time, a 1 ms pause when none waits). It counts the frames received and lost from the number each
// frame carries, times the reader's hold-ups against how long the port's buffers hold at the rate,
// and checks every loss against how far the reader had fallen behind the sender.
#pragma once
#include <atomic>
#include <cstdint>

#include "bench_processes.h"
#include "can_records.h"

namespace bench {

struct PortCalls {
  uint16_t (*count)(uint8_t board, uint8_t port);
  uint16_t (*receive)(uint8_t board, uint8_t port, CanPacket* packet);
};

// How much a port's buffers hold, and for how long at a rate. A card hands its two buffers of 64
// records over one at a time: while the reader holds one (from the look that fetched it to its
// last record) the other takes 64 frames, in 64 / rate; with neither held both take 128, in
// 128 / rate. A plain board's library keeps a buffer of its own, filled by its own thread, that the
// reader never holds.
struct BufferLimits {
  // Frames not yet handed over that fit: with one held (what a buffer holds), with none.
  uint64_t heldFrames = 0, apartFrames = 0;
  double heldMs = 0;     // the longest the reader may hold a buffer
  double apartMs = 0;    // the longest from one look to the next
};
BufferLimits cardLimits(double rate);
BufferLimits plainLimits(double rate);

struct ReceiveCounts {
  uint64_t received = 0, lost = 0, outOfOrder = 0, malformed = 0;
  uint64_t result22 = 0, result23 = 0, empty = 0, otherResults = 0;
  uint64_t idlePolls = 0;  // counts of 0, each followed by a 1 ms pause
  // The reader's hold-ups beyond the limits and the longest ones.
  uint64_t heldTooLong = 0, apartTooLong = 0;
  double longestHeldMs = 0, longestApartMs = 0, longestRequestMs = 0, longestPauseMs = 0;
  // Times the frames sent after the last one read were more than the buffers take, the most of
  // them, and the frames lost that no such lag (measured after they were sent) explains.
  uint64_t behind = 0, mostBehind = 0, lostUnexplained = 0;
};

struct ReceiveTally {
  std::atomic<int> state{kStarting};
  std::atomic<bool> offeringDone{false};
  ReceiveCounts counts;
};

// Reads until the offering ended and every frame came or nothing came for 0.5 s; `offered`
// frames numbered from 0, in 8 data bytes or (without data) in the low 11 bits of the identifier.
// `sentSoFar` is the number of frames the sender has put on the bus (or is putting there).
void readPort(const PortCalls& calls, uint8_t board, uint8_t port, ReceiveTally& shared, uint64_t offered,
              bool eightBytes, const BufferLimits& limits, const std::atomic<uint64_t>& sentSoFar);

}  // namespace bench
