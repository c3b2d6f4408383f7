/*
 * Starts a tq500drv child process, waits up to twenty seconds until it has published the expected
 * number of card devices, and keeps their interface entries; the destructor stops it with SIGTERM.
 * CardClient opens one device path and sends control requests through it. Each reply holds only
 * the bytes the request reported.
 */
#include "card-driver/tests/driver_host.h"

#include <signal.h>

#include <chrono>
#include <stdexcept>

namespace drvtest {

DriverHost::DriverHost(const std::vector<std::string>& args, size_t expectedDevices)
    : process_(TQ500DRV_PATH, args) {
  if (!process_.started()) throw std::runtime_error("cannot start tq500drv");
  // The message separates a host that ended during startup from one still running with too few
  // devices.
  if (!process_.waitForDevices(expectedDevices, std::chrono::seconds(20)))
    throw std::runtime_error(process_.exited() ? "tq500drv ended at start" : "tq500drv published too few devices");
  devices_ = process_.devices();
}

DriverHost::~DriverHost() { process_.stop(SIGTERM); }

CardClient::CardClient(const std::string& path) : handle_(platform::DeviceHandle::open(path)) {
  if (!handle_) throw std::runtime_error("cannot open " + path);
}

Reply CardClient::call(uint32_t code, const std::vector<uint8_t>& in, uint32_t outCapacity) {
  Reply r;
  r.bytes.resize(outCapacity);
  uint32_t n = 0;
  r.ok = handle_->control(code, in.data(), uint32_t(in.size()), r.bytes.data(), outCapacity, &n,
                          &r.status);
  // n starts at 0, so a request that reports no count leaves an empty reply, which result() turns
  // into 0xEE.
  r.bytes.resize(n);
  return r;
}

uint8_t CardClient::result(uint32_t code, const std::vector<uint8_t>& in, uint32_t outCapacity) {
  Reply r = call(code, in, outCapacity);
  if (!r.ok || r.bytes.empty()) return 0xEE;  // never a card result: makes the test fail clearly
  return r.bytes[0];
}

}  // namespace drvtest
