// The card's loader: a whole download with a good and a spoilt image, and what survives a restart.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <numeric>

#include "card_configs.h"
#include "card_harness.h"
#include "card_layout.h"
#include "firmware_info.h"
#include "platform/tests/support/runtime_dir.h"

namespace {

using namespace std::chrono_literals;
using simtest::CardHarness;

uint16_t crc16(const std::vector<uint8_t>& data) {
  uint16_t crc = 0;
  for (uint8_t b : data) {
    crc ^= uint16_t(b << 8);
    for (int i = 0; i < 8; ++i) crc = uint16_t(crc & 0x8000 ? (crc << 1) ^ 0x1021 : crc << 1);
  }
  return crc;
}

FirmwareInfo describe(const char* name, const std::vector<uint8_t>& image) {
  return tq500::makeFirmwareInfo(name, {2026, 5, 17, 9, 30, 15}, crc16(image), uint32_t(image.size()));
}

std::vector<uint8_t> block0(const FirmwareInfo& info, tq500::FirmwareKindTag tag = tq500::kFirmwareKindTq500) {
  FirmwareBlock0 b{};
  b.following = TQ500_FW_BLOCK0_FOLLOWING;
  b.blockNumber = 0;
  std::memcpy(b.kindTag, tag.data(), 3);
  b.info = info;
  std::vector<uint8_t> out(sizeof(b));
  std::memcpy(out.data(), &b, sizeof(b));
  return out;
}

std::vector<uint8_t> dataBlock(uint16_t number, const uint8_t* data, size_t n) {
  std::vector<uint8_t> out(4 + n);
  out[0] = uint8_t(n + 2);
  out[1] = uint8_t((n + 2) >> 8);
  out[2] = uint8_t(number);
  out[3] = uint8_t(number >> 8);
  std::copy(data, data + n, out.begin() + 4);
  return out;
}

class Loader : public testing::TestWithParam<sim::BridgeKind> {
 protected:
  void start() {
    h_ = std::make_unique<CardHarness>(simtest::cardConfig(GetParam()));
    h_->skipPowerOn();
  }
  void SetUp() override { start(); }

  // The download as the bus utility runs it; the answer of the last block.
  uint8_t download(const FirmwareInfo& info, const std::vector<uint8_t>& image,
                   tq500::FirmwareKindTag tag = tq500::kFirmwareKindTq500) {
    EXPECT_EQ(h_->command(CARD_CMD_ENTER_LOADER), CARD_ANS_MODE_LOADER);
    EXPECT_EQ(h_->command(CARD_CMD_LOAD_DELETE_FW), CARD_ANS_LOAD_DELETED);
    EXPECT_EQ(h_->command(CARD_CMD_LOAD_BEGIN), CARD_ANS_LOAD_READY);
    h_->pokeBytes(0, block0(info, tag));
    uint8_t answer = h_->command(CARD_CMD_LOAD_BLOCK);
    for (size_t at = 0, k = 1; at < image.size() && answer == CARD_ANS_LOAD_BLOCK_OK; at += 8186, ++k) {
      h_->pokeBytes(0, dataBlock(uint16_t(k), image.data() + at, std::min<size_t>(8186, image.size() - at)));
      answer = h_->command(CARD_CMD_LOAD_BLOCK);
    }
    return answer;
  }

  FirmwareInfo readDescription() {
    EXPECT_EQ(h_->command(CARD_CMD_LOAD_GET_FW_INFO), CARD_ANS_LOAD_FW_INFO);
    EXPECT_EQ(h_->peek16(0), sizeof(FirmwareInfo));
    FirmwareInfo info{};
    const auto bytes = h_->peekBytes(2, sizeof(info));
    std::memcpy(&info, bytes.data(), sizeof(info));
    return info;
  }

  testsupport::RuntimeDir dir_;
  std::unique_ptr<CardHarness> h_;
};

std::vector<uint8_t> image(size_t n) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = uint8_t(i * 7 + (i >> 8));
  return v;
}

TEST_P(Loader, GoodImageIsStoredStartedAndKeptAcrossRestarts) {
  const auto img = image(20000);  // 3 blocks, the last of 3628 bytes
  const auto info = describe("NEWFW.EXE", img);
  ASSERT_EQ(download(info, img), CARD_ANS_LOAD_COMPLETE);
  const FirmwareInfo got = readDescription();
  EXPECT_STREQ(got.fileName, "NEWFW.EXE");
  EXPECT_EQ(uint32_t{got.size}, 20000u);  // packed fields: copied, not bound
  EXPECT_EQ(uint16_t{got.crc}, uint16_t{info.crc});
  EXPECT_EQ(got.minute, 30);

  EXPECT_EQ(h_->command(CARD_CMD_RUN_FIRMWARE), CARD_ANS_MODE_FIRMWARE);
  // The loader's own text may still be on its way on a busy machine.
  auto text = h_->next();
  if (text && text->data == "TQ500 loader entered\r\n") text = h_->next();
  ASSERT_TRUE(text);
  EXPECT_EQ(text->data, "TQ500 firmware NEWFW.EXE started\r\n");

  h_.reset();  // the card goes away and comes back
  start();
  EXPECT_EQ(h_->command(CARD_CMD_QUERY_MODE), CARD_ANS_MODE_FIRMWARE);
  EXPECT_EQ(h_->command(CARD_CMD_ENTER_LOADER), CARD_ANS_MODE_LOADER);
  EXPECT_STREQ(readDescription().fileName, "NEWFW.EXE");
}

TEST_P(Loader, SpoiltImageIsRefusedAndNothingRuns) {
  auto img = image(10000);
  const auto info = describe("BAD.EXE", img);
  img[9000] ^= 0x01;
  ASSERT_EQ(download(info, img), CARD_ANS_LOAD_ERROR);
  EXPECT_EQ(h_->command(CARD_CMD_LOAD_GET_FW_INFO), CARD_ANS_LOAD_NO_PROGRAM);
  EXPECT_EQ(h_->command(CARD_CMD_RUN_FIRMWARE), CARD_ANS_LOAD_NO_PROGRAM);

  // After a restart the card stays in its loader and still has nothing to run.
  h_.reset();
  start();
  EXPECT_EQ(h_->command(CARD_CMD_QUERY_MODE), CARD_ANS_MODE_LOADER);
  EXPECT_EQ(h_->command(CARD_CMD_RUN_FIRMWARE), CARD_ANS_LOAD_NO_PROGRAM);
  // A firmware reset comes back in the loader too.
  h_->sendCommand(CARD_CMD_FIRMWARE_RESET);
  EXPECT_EQ(h_->answerOf(), CARD_ANS_FIRMWARE_RESET);
  EXPECT_EQ(h_->answerOf(), CARD_ANS_MODE_LOADER);
}

TEST_P(Loader, BlocksOutOfOrderOrOfAnotherKindAreRefused) {
  const auto img = image(9000);
  const auto info = describe("X.EXE", img);
  EXPECT_EQ(download(info, img, tq500::kFirmwareKindHrb500), CARD_ANS_LOAD_ERROR);

  EXPECT_EQ(h_->command(CARD_CMD_LOAD_BEGIN), CARD_ANS_LOAD_READY);
  h_->pokeBytes(0, block0(info));
  EXPECT_EQ(h_->command(CARD_CMD_LOAD_BLOCK), CARD_ANS_LOAD_BLOCK_OK);
  h_->pokeBytes(0, dataBlock(2, img.data(), 100));  // block 1 expected
  EXPECT_EQ(h_->command(CARD_CMD_LOAD_BLOCK), CARD_ANS_LOAD_ERROR);
  h_->pokeBytes(0, dataBlock(1, img.data(), 100));  // the download was given up
  EXPECT_EQ(h_->command(CARD_CMD_LOAD_BLOCK), CARD_ANS_LOAD_ERROR);

  auto big = info;
  big.size = TQ500_FW_MAX_SIZE + 1;
  EXPECT_EQ(h_->command(CARD_CMD_LOAD_BEGIN), CARD_ANS_LOAD_READY);
  h_->pokeBytes(0, block0(big));
  EXPECT_EQ(h_->command(CARD_CMD_LOAD_BLOCK), CARD_ANS_LOAD_ERROR);
}

// A download in progress keeps the card in its loader; a loader reset gives it up.
TEST_P(Loader, RunDuringADownloadStaysInTheLoader) {
  const auto img = image(9000);
  EXPECT_EQ(h_->command(CARD_CMD_ENTER_LOADER), CARD_ANS_MODE_LOADER);
  EXPECT_EQ(h_->command(CARD_CMD_LOAD_BEGIN), CARD_ANS_LOAD_READY);
  h_->pokeBytes(0, block0(describe("HALF.EXE", img)));
  EXPECT_EQ(h_->command(CARD_CMD_LOAD_BLOCK), CARD_ANS_LOAD_BLOCK_OK);
  EXPECT_EQ(h_->command(CARD_CMD_RUN_FIRMWARE), CARD_ANS_MODE_LOADER);
  EXPECT_EQ(h_->command(CARD_CMD_LOAD_RESET), CARD_ANS_MODE_LOADER);
  EXPECT_EQ(h_->command(CARD_CMD_RUN_FIRMWARE), CARD_ANS_MODE_FIRMWARE);  // the factory firmware is still there
}

TEST_P(Loader, EmptyImageIsCompleteWithItsDescription) {
  const std::vector<uint8_t> none;
  EXPECT_EQ(download(describe("EMPTY.EXE", none), none), CARD_ANS_LOAD_COMPLETE);
  EXPECT_EQ(uint32_t{readDescription().size}, 0u);
}

TEST_P(Loader, DamagedStoreIsReportedAtStart) {
  const auto img = image(5000);
  ASSERT_EQ(download(describe("OK.EXE", img), img), CARD_ANS_LOAD_COMPLETE);
  h_.reset();
  const auto file = dir_.path() / "cards" / "card2" / "firmware.img";
  ASSERT_TRUE(std::filesystem::exists(file));
  {
    std::fstream f(file, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(100);
    f.put('\x5A');
  }
  start();
  EXPECT_EQ(h_->command(CARD_CMD_QUERY_MODE), CARD_ANS_MODE_LOADER);
  EXPECT_EQ(h_->command(CARD_CMD_RUN_FIRMWARE), CARD_ANS_LOAD_ERROR);
}

// Power gone and back: the card starts over as a new one (its RAM cleared, in the firmware mode) and
// runs the firmware its store holds, or the factory's when its stored firmware is forgotten.
TEST_P(Loader, APowerCycleStartsTheCardAfreshWithItsStoredFirmware) {
  const auto img = image(5000);
  ASSERT_EQ(download(describe("NEWFW.EXE", img), img), CARD_ANS_LOAD_COMPLETE);  // still in the loader
  h_->poke(TQ500_DPRAM_RX_BUFFER_B, 0x5A);
  h_->drain();
  for (const auto& [factory, started] : {std::pair{false, "TQ500 firmware NEWFW.EXE started\r\n"},
                                         std::pair{true, "TQ500 firmware TQ500FW.EXE started\r\n"}}) {
    SCOPED_TRACE(started);
    sim::powerCycle(h_->device(), factory);
    h_->interruptOn();  // off at power-on; the card's text waits for it
    const auto text = h_->next();
    ASSERT_TRUE(text);
    EXPECT_EQ(text->data, started);
    EXPECT_EQ(h_->peek(TQ500_DPRAM_RX_BUFFER_B), 0);
    EXPECT_EQ(h_->command(CARD_CMD_QUERY_MODE), CARD_ANS_MODE_FIRMWARE);
  }
}

INSTANTIATE_TEST_SUITE_P(Kinds, Loader, testing::Values(sim::BridgeKind::Direct9030, sim::BridgeKind::Strided),
                         [](const auto& info) { return simtest::kindName(info.param); });

}  // namespace
