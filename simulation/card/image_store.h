// The card's stored firmware: its image and description, kept in a file of the card's state
// folder so that an update survives a restart. Without the file the card holds its factory
// firmware, known only by a built-in description.
#pragma once
#include <cstdint>
#include <filesystem>
#include <vector>

#include "can_records.h"

namespace sim::card {

struct StoredFirmware {
  enum class State { Factory, Stored, Deleted, Damaged };
  State state = State::Factory;
  FirmwareInfo info{};
  std::vector<uint8_t> image;

  bool runnable() const { return state == State::Factory || state == State::Stored; }
};

class ImageStore {
 public:
  ImageStore(std::filesystem::path file, const FirmwareInfo& factory);

  const StoredFirmware& current() const { return current_; }
  // Writes the file first (atomically), then takes it as current. Throws std::runtime_error.
  void store(const FirmwareInfo& info, std::vector<uint8_t> image);
  void erase();
  const std::filesystem::path& file() const { return file_; }
  // Reads the file again, as the card does at power-on.
  void load();

 private:
  void write(uint8_t state, const FirmwareInfo& info, const std::vector<uint8_t>& image);

  std::filesystem::path file_;
  FirmwareInfo factory_;
  StoredFirmware current_;
};

// The description of the factory firmware of an edition ("TQ500", "WZL500", "HRB500").
FirmwareInfo factoryFirmwareInfo(const char* edition);

}  // namespace sim::card
