#include "simulation/bus_memory.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <system_error>

#include "platform/runtime_dir.h"
#include "platform/unique_fd.h"
#include "simulation/virtual_bus.h"

namespace sim {

bool isValidBusName(const std::string& name) {
  // A leading '-' would read as an option on every command line that names a bus.
  if (name.empty() || name.size() > 64 || name == "." || name == ".." || name[0] == '-') return false;
  for (char c : name) {
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                    c == '_' || c == '.' || c == '-';
    if (!ok) return false;
  }
  return true;
}

namespace {

[[noreturn]] void fail(const std::string& what, const std::string& path) {
  throw std::runtime_error("virtual bus " + path + ": " + what + ": " + std::strerror(errno));
}

}  // namespace

bool busExists(const std::string& busName) {
  if (!isValidBusName(busName)) return false;
  std::error_code ec;
  return std::filesystem::is_regular_file(platform::runtimePath("buses", busName), ec);
}

std::vector<std::string> busNames() {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(platform::runtimePath("buses", ""), ec)) {
    const std::string name = entry.path().filename().string();
    if (isValidBusName(name) && entry.is_regular_file(ec)) names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  return names;
}

BusMapping::BusMapping(const std::string& busName) {
  if (!isValidBusName(busName))
    throw std::runtime_error("invalid bus name \"" + busName + "\" (use 1 to 64 of A-Z a-z 0-9 _ . -)");
  const std::string path = platform::runtimePath("buses", busName).string();

  platform::UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (fd.get() < 0) fail("cannot open", path);
  struct stat st{};
  if (::fstat(fd.get(), &st) != 0) fail("cannot stat", path);
  if (!S_ISREG(st.st_mode)) throw std::runtime_error("virtual bus " + path + ": not a regular file");
  auto size = static_cast<off_t>(sizeof(BusImage));
  // Creators race harmlessly: each one extends the file to the same size, and zeros are a valid bus.
  if (st.st_size == 0 && ::ftruncate(fd.get(), size) != 0) fail("cannot size", path);
  if (st.st_size == static_cast<off_t>(kBusBytesWithoutWaiters)) size = st.st_size;
  if (st.st_size != 0 && st.st_size != size)
    throw std::runtime_error("virtual bus " + path + ": not a bus file of this version");
  size_ = static_cast<std::size_t>(size);
  withWaiters_ = size_ == sizeof(BusImage);
  // The whole ring is backed and mapped now: faulting it in page by page during the first lap
  // stalls a node for longer than a card's buffers last at full bus load. Best effort.
  (void)::posix_fallocate(fd.get(), 0, size);

  void* p = ::mmap(nullptr, size_, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_POPULATE, fd.get(), 0);
  if (p == MAP_FAILED) fail("cannot map", path);
  image_ = static_cast<BusImage*>(p);

  uint64_t expected = 0;
  image_->header.magic.compare_exchange_strong(expected, kBusMagic);
  if (image_->header.magic.load() != kBusMagic) {
    ::munmap(image_, size_);
    image_ = nullptr;
    throw std::runtime_error("virtual bus " + path + ": not a bus file of this version");
  }
}

BusMapping::~BusMapping() {
  if (image_) ::munmap(image_, size_);
}

}  // namespace sim
