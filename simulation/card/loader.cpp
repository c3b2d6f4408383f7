/*
 * Receives a firmware download block by block from the RAM. begin resets the download, block 0
 * carries the description, and numbered data blocks follow. The block that completes the size
 * checks the CRC and hands the image to the ImageStore. Any bad block drops the download and
 * answers a load error.
 */
#include "simulation/card/loader.h"

#include <cstring>
#include <stdexcept>

#include "card_layout.h"
#include "simulation/card/crc16.h"

namespace sim::card {

uint8_t Loader::begin() {
  phase_ = Phase::AwaitDescription;
  data_.clear();
  nextBlock_ = 1;
  return CARD_ANS_LOAD_READY;
}

uint8_t Loader::fail() {
  phase_ = Phase::Idle;
  data_.clear();
  return CARD_ANS_LOAD_ERROR;
}

uint8_t Loader::block(const Dpram& ram) {
  // Each block starts with a word counting what follows it and a word holding the block number;
  // the data starts at offset 4.
  const uint16_t following = ram.word(0);
  const uint16_t number = ram.word(2);
  if (phase_ == Phase::AwaitDescription) {
    FirmwareBlock0 b0;
    ram.copyOut(0, &b0, sizeof(b0));
    // Block 0 must carry this card's kind tag, a size within the limit and a file name containing
    // a terminator.
    if (following != TQ500_FW_BLOCK0_FOLLOWING || number != 0 || !kindTag_ ||
        std::memcmp(b0.kindTag, kindTag_->data(), 3) != 0 || b0.info.size > TQ500_FW_MAX_SIZE ||
        std::memchr(b0.info.fileName, 0, sizeof(b0.info.fileName)) == nullptr) {
      return fail();
    }
    incoming_ = b0.info;
    phase_ = Phase::AwaitData;
    // An image of size zero finishes at once.
    return incoming_.size == 0 ? finish() : uint8_t(CARD_ANS_LOAD_BLOCK_OK);
  }
  if (phase_ != Phase::AwaitData || following < 2 || following - 2u > TQ500_FW_BLOCK_DATA_MAX ||
      number != nextBlock_) {
    return fail();
  }
  const size_t n = following - 2u;
  // Example: with 100 bytes announced and 96 received, a block of 6 data bytes would overflow and
  // fails.
  if (data_.size() + n > incoming_.size) return fail();
  const size_t at = data_.size();
  data_.resize(at + n);
  ram.copyOut(4, data_.data() + at, n);
  ++nextBlock_;
  return data_.size() == incoming_.size ? finish() : uint8_t(CARD_ANS_LOAD_BLOCK_OK);
}

uint8_t Loader::finish() {
  if (crc16Xmodem(data_.data(), data_.size()) != incoming_.crc) return fail();
  try {
    store_.store(incoming_, std::move(data_));
  } catch (const std::exception&) {
    return fail();
  }
  phase_ = Phase::Idle;
  data_.clear();
  return CARD_ANS_LOAD_COMPLETE;
}

uint8_t Loader::erase() {
  abandon();
  try {
    store_.erase();
  } catch (const std::exception&) {
    return CARD_ANS_LOAD_ERROR;
  }
  return CARD_ANS_LOAD_DELETED;
}

uint8_t Loader::describe(Dpram& ram) const {
  const StoredFirmware& fw = store_.current();
  if (fw.state == StoredFirmware::State::Deleted) return CARD_ANS_LOAD_NO_PROGRAM;
  ram.setWord(0, sizeof(FirmwareInfo));
  ram.copyIn(2, &fw.info, sizeof(FirmwareInfo));
  return CARD_ANS_LOAD_FW_INFO;
}

}  // namespace sim::card
