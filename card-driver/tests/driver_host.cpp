#include "card-driver/tests/driver_host.h"

#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>
#include <thread>

#include "include/tq500_ioctl.h"
#include "platform/guid.h"

extern char** environ;

namespace drvtest {

RuntimeDir::RuntimeDir() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "tq500drv-test-XXXXXX").string();
  if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  path_ = tmpl;
  setenv("TQ500_RUNTIME_DIR", path_.c_str(), 1);
}

RuntimeDir::~RuntimeDir() {
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

namespace {

platform::Guid interfaceGuid() {
  const auto& g = tq500::GUID_DEVINTERFACE_TQ500;
  platform::Guid out{};
  out.data1 = g.data1;
  out.data2 = g.data2;
  out.data3 = g.data3;
  for (int i = 0; i < 8; ++i) out.data4[i] = g.data4[i];
  return out;
}

}  // namespace

DriverHost::DriverHost(const std::vector<std::string>& args, size_t expectedDevices) {
  std::vector<char*> argv;
  std::string program = TQ500DRV_PATH;
  argv.push_back(program.data());
  std::vector<std::string> copy = args;
  for (auto& a : copy) argv.push_back(a.data());
  argv.push_back(nullptr);
  if (posix_spawn(&pid_, program.c_str(), nullptr, nullptr, argv.data(), environ) != 0)
    throw std::runtime_error("cannot start tq500drv");
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < deadline) {
    devices_ = platform::listDeviceInterfaces(interfaceGuid());
    if (devices_.size() >= expectedDevices) return;
    int st;
    if (waitpid(pid_, &st, WNOHANG) == pid_) {
      pid_ = -1;
      throw std::runtime_error("tq500drv ended at start");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  throw std::runtime_error("tq500drv published too few devices");
}

DriverHost::~DriverHost() {
  if (pid_ <= 0) return;
  kill(pid_, SIGTERM);
  int st;
  waitpid(pid_, &st, 0);
}

CardClient::CardClient(const std::string& path) : handle_(platform::DeviceHandle::open(path)) {
  if (!handle_) throw std::runtime_error("cannot open " + path);
}

Reply CardClient::call(uint32_t code, const std::vector<uint8_t>& in, uint32_t outCapacity) {
  Reply r;
  r.bytes.resize(outCapacity);
  uint32_t n = 0;
  r.ok = handle_->control(code, in.data(), uint32_t(in.size()), r.bytes.data(), outCapacity, &n,
                          &r.status);
  r.bytes.resize(n);
  return r;
}

uint8_t CardClient::result(uint32_t code, const std::vector<uint8_t>& in, uint32_t outCapacity) {
  Reply r = call(code, in, outCapacity);
  if (!r.ok || r.bytes.empty()) return 0xEE;  // never a card result: makes the test fail clearly
  return r.bytes[0];
}

}  // namespace drvtest
