// The three commands of the canbus tool. Each returns the process exit status.
#pragma once
#include <cstdint>
#include <string>

#include "simulation/virtual_bus.h"

namespace canbus {

struct GenOptions {
  uint64_t rate = 0;   // frames per second
  uint64_t count = 0;  // frames in total
  uint32_t id = 0x100;
  bool extended = false;
  uint8_t len = 8;
};

// Prints every frame of the bus until SIGINT or SIGTERM, once the bus exists.
int runDump(const std::string& bus, uint32_t bitrate);
// Send and gen refuse a bus that does not exist (exit status 1).
int runSend(const std::string& bus, uint32_t bitrate, const sim::BusFrame& frame);
// Frame i carries i (little-endian) in its data bytes, so a reader can see gaps and order.
int runGen(const std::string& bus, uint32_t bitrate, const GenOptions& options);

}  // namespace canbus
