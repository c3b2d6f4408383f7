/*
 * Persists the card's firmware as one file: the magic bytes, a version byte, a state byte, the raw
 * FirmwareInfo, then the image. load rebuilds current_ from the file. With no file it falls back
 * to the factory description, and it marks a malformed or mismatched file as damaged. store and
 * erase write the file first and update current_ only when the write succeeded.
 */
#include "simulation/card/image_store.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>

#include "firmware_info.h"
#include "platform/unique_fd.h"
#include "simulation/card/crc16.h"

namespace sim::card {
namespace {

constexpr char kMagic[4] = {'T', 'Q', 'F', 'W'};
constexpr uint8_t kVersion = 1;
constexpr uint8_t kStateStored = 1, kStateDeleted = 2;
// The header is the magic bytes, the version and state bytes, and the raw FirmwareInfo; the image
// starts at kHeader.
constexpr size_t kHeader = sizeof(kMagic) + 2 + sizeof(FirmwareInfo);

}  // namespace

FirmwareInfo factoryFirmwareInfo(const char* edition) {
  return tq500::makeFirmwareInfo(std::string(edition) + "FW.EXE", {2016, 3, 1, 12, 0, 0}, 0x5A3C, 98304);
}

ImageStore::ImageStore(std::filesystem::path file, const FirmwareInfo& factory)
    : file_(std::move(file)), factory_(factory) {
  load();
}

void ImageStore::load() {
  current_ = StoredFirmware{};
  current_.info = factory_;
  std::ifstream in(file_, std::ios::binary);
  // With no file, the card holds its factory image, reported with the factory description.
  if (!in) return;  // factory state
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The file counts as damaged until every check passes, so each early return leaves it damaged.
  current_.state = StoredFirmware::State::Damaged;
  if (bytes.size() < kHeader || std::memcmp(bytes.data(), kMagic, sizeof(kMagic)) != 0 ||
      bytes[4] != kVersion) {
    return;
  }
  std::memcpy(&current_.info, bytes.data() + 6, sizeof(FirmwareInfo));
  if (bytes[5] == kStateDeleted) {
    current_.state = StoredFirmware::State::Deleted;
    return;
  }
  current_.image.assign(bytes.begin() + kHeader, bytes.end());
  // A stored image counts only if its length and CRC both match the description it carries.
  if (bytes[5] == kStateStored && current_.image.size() == current_.info.size &&
      crc16Xmodem(current_.image.data(), current_.image.size()) == current_.info.crc) {
    current_.state = StoredFirmware::State::Stored;
  }
}

void ImageStore::write(uint8_t state, const FirmwareInfo& info, const std::vector<uint8_t>& image) {
  std::vector<uint8_t> bytes(kHeader);
  std::memcpy(bytes.data(), kMagic, sizeof(kMagic));
  bytes[4] = kVersion;
  bytes[5] = state;
  std::memcpy(bytes.data() + 6, &info, sizeof(FirmwareInfo));
  bytes.insert(bytes.end(), image.begin(), image.end());

  std::filesystem::create_directories(file_.parent_path());
  // The file is written to a sibling .new file and then renamed over the old one, so a failed
  // write leaves the previous file in place.
  const auto temp = file_.string() + ".new";
  platform::UniqueFd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
  if (!fd) throw std::runtime_error("cannot write " + temp + ": " + std::strerror(errno));
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd.get(), bytes.data() + done, bytes.size() - done);
    // An interrupted write is retried, and a short write continues from `done`.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      const int err = errno;
      fd.reset();
      throw std::runtime_error("cannot write " + temp + ": " + std::strerror(err));
    }
    done += size_t(n);
  }
  ::fsync(fd.get());
  fd.reset();
  std::filesystem::rename(temp, file_);
}

void ImageStore::store(const FirmwareInfo& info, std::vector<uint8_t> image) {
  write(kStateStored, info, image);
  current_.state = StoredFirmware::State::Stored;
  current_.info = info;
  current_.image = std::move(image);
}

void ImageStore::erase() {
  write(kStateDeleted, FirmwareInfo{}, {});
  current_.state = StoredFirmware::State::Deleted;
  current_.info = FirmwareInfo{};
  current_.image.clear();
}

}  // namespace sim::card
