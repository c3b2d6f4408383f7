// The card's loader: takes a new firmware in blocks through RAM 0 (a description block, then the
// data blocks numbered from 1), checks it against its description and stores it; erases the stored
// one; tells its description. Guarded by the card's mutex.
#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "simulation/card/dpram.h"
#include "simulation/card/image_store.h"

namespace sim::card {

class Loader {
 public:
  Loader(ImageStore& store, std::optional<std::array<uint8_t, 3>> kindTag)
      : store_(store), kindTag_(kindTag) {}

  uint8_t begin();                   // E0
  uint8_t block(const Dpram& ram);   // E4 taken, E6 the last one and stored, E8 refused
  uint8_t erase();                   // E3 (E8 when the file cannot be written)
  uint8_t describe(Dpram& ram) const;  // E7 with the description at RAM 0, E1 without a firmware
  void abandon() { phase_ = Phase::Idle; }
  bool downloading() const { return phase_ != Phase::Idle; }
  const StoredFirmware& stored() const { return store_.current(); }

 private:
  enum class Phase { Idle, AwaitDescription, AwaitData };
  uint8_t fail();
  uint8_t finish();

  ImageStore& store_;
  std::optional<std::array<uint8_t, 3>> kindTag_;
  Phase phase_ = Phase::Idle;
  FirmwareInfo incoming_{};
  std::vector<uint8_t> data_;
  uint16_t nextBlock_ = 1;
};

}  // namespace sim::card
