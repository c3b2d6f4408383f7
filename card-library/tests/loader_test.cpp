// The firmware loader: its gate, the description block with the card-kind tag, data blocks, the
// limits, the description read back, and the CRC of a firmware file.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "card-library/tests/card_case.h"
#include "card-library/tests/child_process.h"
#include "card-library/tests/test_support.h"
#include "card_layout.h"
#include "firmware_info.h"
#include "tq500.h"
#include "tq500_ioctl.h"

namespace tq500test {
namespace {

using namespace tq500;
using Data = std::vector<uint8_t>;

class LoaderTest : public RuntimeDirTest {};

// Every description here shares one date and the value 0x31C3, so two built from the same name and
// size compare equal byte for byte, which the expected block 0 and the read-back check rely on.
FirmwareInfo Description(const char* name, uint32_t size) {
  return makeFirmwareInfo(name, {2026, 12, 14, 8, 59, 30}, 0x31C3, size);
}

// Builds the 32-byte block 0 the library must send: the little-endian word 30 counts the bytes
// after itself, block number 0 follows in bytes 2 and 3, then the kind tag from byte 4 and the raw
// description from byte 7.
Data Block0(const FirmwareKindTag& tag, const FirmwareInfo& info) {
  Data block(32, 0);
  block[0] = 30;
  std::copy(tag.begin(), tag.end(), block.begin() + 4);
  std::memcpy(block.data() + 7, &info, sizeof info);
  return block;
}

// Loader steps need a successful Load_Init; Run closes the loader again, and a failed Init leaves
// it closed. Download mode needs no open loader and does not open it.
TEST_F(LoaderTest, Gate) {
  // Before any Load_Init each loader step returns 35, and none of them is queued at the card;
  // download mode is answered by the card yet leaves Reset at 35.
  CardCase c([] {
    const uint8_t data[4] = {};
    FirmwareInfo info{};
    EXPECT_EQ(TQ500_Load_DownloadData(0, 1, data, 4), 35);
    EXPECT_EQ(TQ500_Load_DownloadInfo(0, Description("A.BIN", 4)), 35);
    EXPECT_EQ(TQ500_Load_GetFirmwareInfo(0, &info), 35);
    EXPECT_EQ(TQ500_Load_DeleteFirmware(0), 35);
    EXPECT_EQ(TQ500_Load_Reset(0), 35);
    EXPECT_EQ(TQ500_Load_RunProgram(0), 35);
    EXPECT_EQ(TQ500_Load_IntoDownloadMode(0), 0);
    EXPECT_EQ(TQ500_Load_Reset(0), 35);

    EXPECT_EQ(TQ500_Load_Init(0), 7);  // card stays in its firmware
    EXPECT_EQ(TQ500_Load_Reset(0), 35);
    EXPECT_EQ(TQ500_Load_Init(0), 0);
    EXPECT_EQ(TQ500_Load_Reset(0), 0);
    // Card results other than 0 pass through, and 32 and 30 leave the loader open; the refused Run
    // returns 2 and also leaves it open, since the third Run is still sent and only its 0 closes
    // the loader.
    EXPECT_EQ(TQ500_Load_DeleteFirmware(0), 32);
    EXPECT_EQ(TQ500_Load_RunProgram(0), 30);  // no program: the loader stays open
    EXPECT_EQ(TQ500_Load_RunProgram(0), 2);
    EXPECT_EQ(TQ500_Load_RunProgram(0), 0);
    EXPECT_EQ(TQ500_Load_Reset(0), 35);
    EXPECT_EQ(TQ500_Load_Init(0), 0);
    EXPECT_EQ(TQ500_Load_Init(0), 2);  // a failed request closes it too
    EXPECT_EQ(TQ500_Load_Reset(0), 35);
  });
  // Expectations are queued in the order the calls above reach the card; calls the gate turns away
  // have no entry.
  FakeDeviceServer& card = c.card();
  card.expect(IOCTL_TQ500_LOAD_DOWNLOAD_MODE, {}, Bytes({0}));
  card.expect(IOCTL_TQ500_LOAD_INIT, {}, Bytes({7}));
  card.expect(IOCTL_TQ500_LOAD_INIT, {}, Bytes({0}));
  card.expect(IOCTL_TQ500_LOAD_RESET, {}, Bytes({0}));
  card.expect(IOCTL_TQ500_LOAD_DELETE_FW, {}, Bytes({32}));
  card.expect(IOCTL_TQ500_LOAD_RUN, {}, Bytes({30}));
  card.expect(IOCTL_TQ500_LOAD_RUN, {}, Refused());
  card.expect(IOCTL_TQ500_LOAD_RUN, {}, Bytes({0}));
  card.expect(IOCTL_TQ500_LOAD_INIT, {}, Bytes({0}));
  card.expect(IOCTL_TQ500_LOAD_INIT, {}, Refused());
  c.run();
}

struct KindCase {
  uint16_t subDeviceId;
  FirmwareKindTag tag;
};

// Block 0 after the begin request, tagged with the board's kind.
TEST_F(LoaderTest, DescriptionBlockCarriesTheKindTag) {
  // Only the tag differs between the expected blocks, so a mismatch points at the mapping from
  // that sub-device id to its kind.
  const std::vector<KindCase> kinds = {{0xC101, kFirmwareKindTq500},
                                       {0xC104, kFirmwareKindWzl500},
                                       {0xC1F8, kFirmwareKindHrb500}};  // kind bits of 0xC108
  for (const KindCase& k : kinds) {
    SCOPED_TRACE(k.subDeviceId);
    CardCase c([] {
      EXPECT_EQ(TQ500_Load_Init(0), 0);
      EXPECT_EQ(TQ500_Load_DownloadInfo(0, Description("TWELVE_CHARS", 384000)), 0);
    }, MakeBoardInfo(k.subDeviceId, 0));
    c.card().expect(IOCTL_TQ500_LOAD_INIT, {}, Bytes({0}));
    c.card().expect(IOCTL_TQ500_LOAD_BEGIN, {}, Bytes({0}));
    c.card().expect(IOCTL_TQ500_LOAD_BLOCK, Block0(k.tag, Description("TWELVE_CHARS", 384000)),
                    Bytes({0}));
    c.run();
    // Begin must be followed directly by block 0, so they are the last two requests the card saw.
    std::vector<ReceivedRequest> seen = c.card().received();
    ASSERT_GE(seen.size(), 2u);
    EXPECT_EQ(seen[seen.size() - 2].code, IOCTL_TQ500_LOAD_BEGIN);
    EXPECT_EQ(seen.back().code, IOCTL_TQ500_LOAD_BLOCK);
  }
}

TEST_F(LoaderTest, DescriptionLimitsAndResults) {
  CardCase c([] {
    EXPECT_EQ(TQ500_Load_Init(0), 0);
    EXPECT_EQ(TQ500_Load_DownloadInfo(0, Description("NAME1234.BIN", 10)), 0);  // 12 characters
    // A name that fills the whole field leaves no terminator, and 384001 is one past the largest
    // accepted size; both return 33 with nothing queued at the card.
    FirmwareInfo noNul = Description("", 10);
    std::memset(noNul.fileName, 'A', sizeof noNul.fileName);  // 13 characters, no NUL
    EXPECT_EQ(TQ500_Load_DownloadInfo(0, noNul), 33);
    EXPECT_EQ(TQ500_Load_DownloadInfo(0, Description("A.BIN", 384001)), 33);
    EXPECT_EQ(TQ500_Load_DownloadInfo(0, Description("A.BIN", 1)), 31);  // begin refused
    EXPECT_EQ(TQ500_Load_DownloadInfo(0, Description("A.BIN", 1)), 2);   // begin failed
    EXPECT_EQ(TQ500_Load_DownloadInfo(0, Description("A.BIN", 1)), 34);  // block refused
  });
  // After a begin answered 31 or refused no block follows, so only two blocks are sent in all,
  // which the count below checks.
  FakeDeviceServer& card = c.card();
  card.expect(IOCTL_TQ500_LOAD_INIT, {}, Bytes({0}));
  card.expect(IOCTL_TQ500_LOAD_BEGIN, {}, Bytes({0}));
  card.expect(IOCTL_TQ500_LOAD_BLOCK, Block0(kFirmwareKindTq500, Description("NAME1234.BIN", 10)),
              Bytes({0}));
  card.expect(IOCTL_TQ500_LOAD_BEGIN, {}, Bytes({31}));
  card.expect(IOCTL_TQ500_LOAD_BEGIN, {}, Refused());
  card.expect(IOCTL_TQ500_LOAD_BEGIN, {}, Bytes({0}));
  card.expect(IOCTL_TQ500_LOAD_BLOCK, Block0(kFirmwareKindTq500, Description("A.BIN", 1)),
              Bytes({34}));
  c.run();
  EXPECT_EQ(card.count(IOCTL_TQ500_LOAD_BLOCK), 2u);
}

TEST_F(LoaderTest, DataBlocks) {
  CardCase c([] {
    // 8187 bytes are one more than the largest block of 8186; that call returns 33 with nothing
    // queued for it.
    std::vector<uint8_t> data(8187);
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i);
    EXPECT_EQ(TQ500_Load_Init(0), 0);
    EXPECT_EQ(TQ500_Load_DownloadData(0, 1, data.data(), 8186), 0);
    EXPECT_EQ(TQ500_Load_DownloadData(0, 2, data.data(), 8187), 33);
    EXPECT_EQ(TQ500_Load_DownloadData(0, 0x1234, data.data(), 3), 31);
    EXPECT_EQ(TQ500_Load_DownloadData(0, 3, data.data(), 3), 2);
  });
  // 8188 = 0x1FFC is the 2-byte block number plus 8186 data bytes; with the length word itself the
  // input is 8190 bytes.
  Data longest = {0xFC, 0x1F, 1, 0};  // 8188 bytes follow the word
  for (size_t i = 0; i < 8186; ++i) longest.push_back(static_cast<uint8_t>(i));
  c.card().expect(IOCTL_TQ500_LOAD_INIT, {}, Bytes({0}));
  c.card().expect(IOCTL_TQ500_LOAD_BLOCK, longest, Bytes({0}));
  // A short block: length 5 covers block number 0x1234, sent low byte first, and the 3 data bytes
  // 0, 1, 2; the card's 31 is returned.
  c.card().expect(IOCTL_TQ500_LOAD_BLOCK, {5, 0, 0x34, 0x12, 0, 1, 2}, Bytes({31}));
  c.card().expect(IOCTL_TQ500_LOAD_BLOCK, {5, 0, 3, 0, 0, 1, 2}, Refused());
  c.run();
  EXPECT_EQ(c.requests(IOCTL_TQ500_LOAD_BLOCK)[0].input.size(), 8190u);
}

// The card's description fills the record; one byte is a result; no byte at all is a failure and
// the record keeps what it held.
TEST_F(LoaderTest, FirmwareDescriptionReadBack) {
  CardCase c([] {
    EXPECT_EQ(TQ500_Load_Init(0), 0);
    FirmwareInfo info;
    // The 0x77 fill shows which bytes each reply overwrites.
    std::memset(&info, 0x77, sizeof info);
    EXPECT_EQ(TQ500_Load_GetFirmwareInfo(0, &info), 0);
    FirmwareInfo expected = Description("CARD.BIN", 12345);
    EXPECT_EQ(std::memcmp(&info, &expected, sizeof info), 0);

    std::memset(&info, 0x77, sizeof info);
    EXPECT_EQ(TQ500_Load_GetFirmwareInfo(0, &info), 34);
    // A one-byte reply is the result and also lands in the record's first byte.
    EXPECT_EQ(static_cast<uint8_t>(info.fileName[0]), 34);

    std::memset(&info, 0x77, sizeof info);
    // An empty reply gives a nonzero result and leaves the 0x77 fill in place.
    EXPECT_NE(TQ500_Load_GetFirmwareInfo(0, &info), 0);
    EXPECT_EQ(info.year, 0x77);
    EXPECT_EQ(TQ500_Load_GetFirmwareInfo(0, &info), 2);
  });
  FirmwareInfo card = Description("CARD.BIN", 12345);
  const auto* bytes = reinterpret_cast<const uint8_t*>(&card);
  c.card().expect(IOCTL_TQ500_LOAD_INIT, {}, Bytes({0}));
  c.card().expect(IOCTL_TQ500_LOAD_GET_FW_INFO, {}, Bytes(Data(bytes, bytes + sizeof card)));
  c.card().expect(IOCTL_TQ500_LOAD_GET_FW_INFO, {}, Bytes({34}));
  c.card().expect(IOCTL_TQ500_LOAD_GET_FW_INFO, {}, Bytes({}));
  c.card().expect(IOCTL_TQ500_LOAD_GET_FW_INFO, {}, Refused());
  c.run();
  // The request reserves room for the whole record, 25 bytes.
  EXPECT_EQ(c.requests(IOCTL_TQ500_LOAD_GET_FW_INFO)[0].outputCapacity, 25u);
}

TEST(LoaderCrcTest, KnownValues) {
  const std::string check = "123456789";
  // The check string gives 0x31C3; empty input and a single zero byte both give 0, so the register
  // starts at 0.
  EXPECT_EQ(TQ500_Load_CalculatedCRC(reinterpret_cast<const uint8_t*>(check.data()), 9), 0x31C3);
  EXPECT_EQ(TQ500_Load_CalculatedCRC(nullptr, 0), 0);
  const uint8_t zero = 0;
  EXPECT_EQ(TQ500_Load_CalculatedCRC(&zero, 1), 0);
  const uint8_t a = 'A';
  EXPECT_EQ(TQ500_Load_CalculatedCRC(&a, 1), 0x58E5);
}

// Many threads make the first calls of a fresh process at once; all see the complete table.
TEST(LoaderCrcTest, ConcurrentFirstCalls) {
  // A child process starts with no CRC table built, so these 16 threads race on the very first
  // calls; each result must equal the table-free one.
  ChildProcess child([](ChildProcess&) {
    std::vector<uint8_t> data(100000);
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 31 + 7);
    std::vector<uint16_t> results(16);
    std::vector<std::thread> threads;
    for (size_t t = 0; t < results.size(); ++t)
      threads.emplace_back([&, t] {
        results[t] = TQ500_Load_CalculatedCRC(data.data(), static_cast<uint32_t>(data.size()));
      });
    for (std::thread& t : threads) t.join();
    // Bitwise reference, no table.
    uint16_t crc = 0;
    for (uint8_t b : data) {
      // Most significant bit first with polynomial 0x1021: each shift whose top bit was set XORs
      // in the polynomial.
      crc ^= static_cast<uint16_t>(b << 8);
      for (int i = 0; i < 8; ++i) crc = static_cast<uint16_t>(crc & 0x8000 ? crc << 1 ^ 0x1021 : crc << 1);
    }
    for (uint16_t r : results) EXPECT_EQ(r, crc);
  });
  child.start();
  EXPECT_EQ(child.wait(), 0);
}

}  // namespace
}  // namespace tq500test
