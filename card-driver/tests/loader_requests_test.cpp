// The eight loader requests through tq500drv: entering the loader, describing, deleting,
// downloading a firmware in blocks (read back on the strided kind) and starting it.
#include <cstring>

#include "card-driver/tests/card_fixture.h"
#include "can_records.h"
#include "card_layout.h"

namespace drvtest {
namespace {

// Starts from 0 and takes each byte most significant bit first: the byte goes into the high half,
// then eight shifts, each one xoring in 0x1021 when the top bit falls out; there is no final
// inversion. For example, {0x01} gives 0x0100, which reaches 0x8000 after seven shifts and 0x1021
// after the eighth.
uint16_t crc16(const std::vector<uint8_t>& data) {
  uint16_t crc = 0;
  for (uint8_t b : data) {
    crc ^= uint16_t(b << 8);
    for (int i = 0; i < 8; ++i) crc = uint16_t(crc & 0x8000 ? crc << 1 ^ 0x1021 : crc << 1);
  }
  return crc;
}

// Every loader test starts with the board activated, the card quiet and the command log cleared,
// so the logs and answers a test checks are its own.
class Loader : public CardFixture {
 protected:
  void SetUp() override {
    CardFixture::SetUp();
    activate();
    ASSERT_TRUE(cardQuiet());
    control->clear();
  }
  // Gives only the result byte, for requests whose reply carries nothing else.
  uint8_t run(uint32_t code, const std::vector<uint8_t>& in = {}) { return card->result(code, in); }

  // The first block has the little-endian length word 30, then block number 0, the three kind
  // bytes and the raw bytes of info.
  std::vector<uint8_t> block0(const FirmwareInfo& info, tq500::FirmwareKindTag tag = tq500::kFirmwareKindTq500) {
    std::vector<uint8_t> b = {30, 0, 0, 0, tag[0], tag[1], tag[2]};
    const auto* p = reinterpret_cast<const uint8_t*>(&info);
    b.insert(b.end(), p, p + sizeof info);
    return b;
  }
  // The length word counts the two number bytes as well as the data. For n = 8186 it is 8188
  // (bytes 0xFC, 0x1F), and the whole request is 4 + 8186 = 8190 bytes.
  std::vector<uint8_t> dataBlock(uint16_t number, const uint8_t* data, size_t n) {
    std::vector<uint8_t> b = {uint8_t(n + 2), uint8_t((n + 2) >> 8), uint8_t(number), uint8_t(number >> 8)};
    b.insert(b.end(), data, data + n);
    return b;
  }
};

TEST_P(Loader, DownloadAndStart) {
  ASSERT_EQ(run(IOCTL_TQ500_LOAD_INIT), 0);
  Reply before = card->call(IOCTL_TQ500_LOAD_GET_FW_INFO, {}, 25);
  ASSERT_TRUE(before.ok);
  EXPECT_EQ(before.bytes.size(), 25u);

  ASSERT_EQ(run(IOCTL_TQ500_LOAD_DOWNLOAD_MODE), 0);
  ASSERT_EQ(run(IOCTL_TQ500_LOAD_DELETE_FW), 0);
  Reply gone = card->call(IOCTL_TQ500_LOAD_GET_FW_INFO, {}, 25);
  EXPECT_TRUE(gone.ok);
  EXPECT_TRUE(gone.bytes.empty());  // answered E1: nothing, with success
  // With the firmware deleted there is nothing to start, so the run is refused with 30.
  EXPECT_EQ(run(IOCTL_TQ500_LOAD_RUN), 30);

  std::vector<uint8_t> image(20000);
  // The image varies byte by byte, so a block that is dropped, repeated or misplaced changes the
  // CRC.
  for (size_t i = 0; i < image.size(); ++i) image[i] = uint8_t(i * 31 + 7);
  FirmwareInfo info{};
  std::strcpy(info.fileName, "NEWFW.EXE");
  info.year = 46;
  info.month = 12;
  info.day = 14;
  info.crc = crc16(image);
  info.size = uint32_t(image.size());

  ASSERT_EQ(run(IOCTL_TQ500_LOAD_BEGIN), 0);
  ASSERT_EQ(run(IOCTL_TQ500_LOAD_BLOCK, block0(info)), 0);
  uint16_t number = 1;
  // Numbering starts at 1 because block 0 carries the info. For 20000 bytes, blocks 1 and 2 take
  // 8186 bytes each and block 3 takes the remaining 3628.
  for (size_t at = 0; at < image.size(); at += 8186, ++number) {
    const size_t n = std::min<size_t>(8186, image.size() - at);
    ASSERT_EQ(run(IOCTL_TQ500_LOAD_BLOCK, dataBlock(number, image.data() + at, n)), 0) << number;
  }
  Reply after = card->call(IOCTL_TQ500_LOAD_GET_FW_INFO, {}, 25);
  ASSERT_EQ(after.bytes.size(), 25u);
  // The info read back must equal the first 25 bytes of the info sent in block 0.
  EXPECT_EQ(std::memcmp(after.bytes.data(), &info, 25), 0);

  EXPECT_EQ(run(IOCTL_TQ500_LOAD_RUN), 0);
  EXPECT_EQ(card->call(IOCTL_TQ500_CHECK_186_MODE, {}, 2).bytes, bytes({0, 1}));
}

TEST_P(Loader, FailureRows) {
  ASSERT_EQ(run(IOCTL_TQ500_LOAD_INIT), 0);
  struct Row {
    const char* name;
    uint32_t code;
    void (*arrange)(sim::CardControl&);
    uint8_t result;
  } rows[] = {
      {"DeleteRefused", IOCTL_TQ500_LOAD_DELETE_FW, [](sim::CardControl& c) { c.answerWith(CARD_ANS_LOAD_REFUSED); }, 32},
      {"DeleteError", IOCTL_TQ500_LOAD_DELETE_FW, [](sim::CardControl& c) { c.answerWith(CARD_ANS_LOAD_ERROR); }, 34},
      {"DeleteOther", IOCTL_TQ500_LOAD_DELETE_FW, [](sim::CardControl& c) { c.answerWith(CARD_ANS_MODE_LOADER); }, 7},
      {"BeginRefused", IOCTL_TQ500_LOAD_BEGIN, [](sim::CardControl& c) { c.answerWith(CARD_ANS_LOAD_ERROR); }, 31},
      {"ResetWrong", IOCTL_TQ500_LOAD_RESET, [](sim::CardControl& c) { c.answerWith(CARD_ANS_MODE_FIRMWARE); }, 7},
      {"Reset", IOCTL_TQ500_LOAD_RESET, [](sim::CardControl&) {}, 0},
      {"DownloadModeWrong", IOCTL_TQ500_LOAD_DOWNLOAD_MODE, [](sim::CardControl& c) { c.answerWith(0xEA); }, 7},
      {"InitInFirmware", IOCTL_TQ500_LOAD_INIT, [](sim::CardControl& c) { c.answerWith(CARD_ANS_MODE_FIRMWARE); }, 7},
      {"RunStillInLoader", IOCTL_TQ500_LOAD_RUN, [](sim::CardControl& c) { c.answerWith(CARD_ANS_MODE_LOADER); }, 7},
      {"RunLoaderError", IOCTL_TQ500_LOAD_RUN, [](sim::CardControl& c) { c.answerWith(CARD_ANS_LOAD_ERROR); }, 34},
  };
  // Each row ends by entering download mode again, so the next row's card starts in the same state
  // whatever the row before left.
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    control->clear();
    row.arrange(*control);
    EXPECT_EQ(run(row.code), row.result);
    control->clear();
    ASSERT_EQ(run(IOCTL_TQ500_LOAD_DOWNLOAD_MODE), 0);
  }
  // A block the loader does not take.
  ASSERT_EQ(run(IOCTL_TQ500_LOAD_BEGIN), 0);
  FirmwareInfo info{};
  std::strcpy(info.fileName, "X.EXE");
  info.size = 10;
  // This info block carries another kind tag, which the loader answers with 34.
  EXPECT_EQ(run(IOCTL_TQ500_LOAD_BLOCK, block0(info, tq500::kFirmwareKindHrb500)), 34);
  // Loader answers of the wrong kind end the 3000 ms waits at once.
  control->answerWith(CARD_ANS_LOAD_READY);
  EXPECT_EQ(run(IOCTL_TQ500_LOAD_BLOCK, block0(info)), 31);
  control->clear();
  control->answerWith(CARD_ANS_LOAD_READY);
  // A ready answer to the info request also ends its wait: the request succeeds and returns no
  // bytes.
  Reply none = card->call(IOCTL_TQ500_LOAD_GET_FW_INFO, {}, 25);
  EXPECT_TRUE(none.ok);
  EXPECT_TRUE(none.bytes.empty());
}

// Runs every loader test once for each kind in kBothKinds.
INSTANTIATE_TEST_SUITE_P(Kinds, Loader, kBothKinds, kindName);

}  // namespace
}  // namespace drvtest
