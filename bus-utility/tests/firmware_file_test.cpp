// The description of a firmware file and its blocks, without a window or a library: name
// shortening, local time (also one that cannot be converted), sizes and their limit, the blocks
// of 8186 bytes, and the status-bar texts of a description.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <QTemporaryDir>
#include <climits>
#include <fstream>

#include "bus-utility/core/firmware_download.h"
#include "bus-utility/core/firmware_file.h"
#include "firmware_info.h"

namespace korvane {
namespace {

TEST(FirmwareFile, NamesOfMoreThanTwelveBytesAreShortened) {
  const std::pair<const char*, const char*> cases[] = {
      {"abcdefgh.exe", "abcdefgh.exe"}, {"abcdefghi.exe", "abcdefg~.exe"},
      {"firmware1.bin", "firmwar~.exe"}, {"a.exe", "a.exe"}, {"", ""}};
  for (const auto& [name, shortened] : cases) {
    EXPECT_EQ(ShortFirmwareName(name), shortened) << name;
    // The arguments are a name, a time and a size, here time 0 and size 1.
    const FirmwareInfo info = DescribeFirmware(name, 0, 1);
    EXPECT_STREQ(info.fileName, shortened);  // NUL-terminated within its 13 bytes
  }
}

TEST(FirmwareFile, TimeIsLocalAndUnconvertibleTimeIsMarked) {
  std::tm t{};
  t.tm_year = 2016 - 1900;
  t.tm_mon = 2;
  t.tm_mday = 1;
  t.tm_hour = 12;
  t.tm_min = 34;
  t.tm_sec = 56;
  // With -1, mktime decides daylight saving itself, so the fields come back unchanged as local
  // time.
  t.tm_isdst = -1;
  FirmwareInfo info{};
  SetFirmwareTime(std::mktime(&t), &info);
  // 36 is 2016 − 1980, and the month is tm_mon + 1.
  EXPECT_EQ((std::array<int, 6>{info.year, info.month, info.day, info.hour, info.minute, info.second}),
            (std::array<int, 6>{36, 3, 1, 12, 34, 56}));

  t.tm_year = 1979 - 1900;  // before 1980: the year wraps within its byte
  SetFirmwareTime(std::mktime(&t), &info);
  EXPECT_EQ(info.year, 255);

  // The largest time_t cannot become a local time; the fields then take the values below, while
  // size still holds the 7 passed.
  info = DescribeFirmware("x.exe", std::numeric_limits<std::time_t>::max(), 7);
  EXPECT_EQ((std::array<int, 6>{info.year, info.month, info.day, info.hour, info.minute, info.second}),
            (std::array<int, 6>{68, 0, 0, 255, 255, 255}));
  EXPECT_EQ(uint32_t{info.size}, 7u);
  EXPECT_EQ(uint16_t{info.crc}, 0);
}

TEST(FirmwareFile, BlocksOf8186BytesNumberedFromOne) {
  struct Case {
    uint32_t size;
    uint32_t count;
    uint16_t lastLength;
  };
  // Full blocks are 8186 bytes: 16373 gives 8186 + 8186 + 1, and 393152 gives 48 × 8186 = 392928
  // plus 224 in block 49. A size of 0 gives no blocks.
  const Case cases[] = {{0, 0, 0},          {1, 1, 1},         {8186, 1, 8186}, {16372, 2, 8186},
                        {16373, 3, 1},      {384000, 47, 7444}, {393152, 49, 224}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    const std::vector<FirmwareBlockSpan> blocks = SplitFirmwareBlocks(c.size);
    EXPECT_EQ(FirmwareBlockCount(c.size), c.count);
    ASSERT_EQ(blocks.size(), c.count);
    uint32_t offset = 0;
    // Blocks are numbered from 1 and lie back to back, so each offset is the sum of the lengths
    // before it.
    for (size_t k = 0; k < blocks.size(); ++k) {
      EXPECT_EQ(blocks[k].number, k + 1);
      EXPECT_EQ(blocks[k].offset, offset);
      EXPECT_EQ(blocks[k].length, k + 1 < blocks.size() ? 8186 : c.lastLength);
      offset += blocks[k].length;
    }
    // The lengths add up to the whole file, with no gap and no overlap.
    EXPECT_EQ(offset, c.size);
  }
}

class FirmwareFileReading : public ::testing::Test {
 protected:
  std::string make(const std::string& name, size_t size) {
    const std::string path = dir_.path().toStdString() + "/" + name;
    std::string bytes(size, 'x');
    // The file starts with "abc" so a read shows where its bytes come from; files under 3 bytes
    // are all 'x'.
    if (size >= 3) bytes.replace(0, 3, "abc");
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }
  QTemporaryDir dir_;
};

// Files the card library would refuse only after erasing the stored firmware are refused at
// once, like files above the utility's own old limit.
TEST_F(FirmwareFileReading, SizeLimitIsTheCardsLimit) {
  // 384000 bytes is the largest file accepted and an empty file is accepted. Sizes above it are
  // refused before any reading.
  const std::pair<size_t, FirmwareFileResult> cases[] = {
      {0, FirmwareFileResult::Ok},          {16373, FirmwareFileResult::Ok},
      {384000, FirmwareFileResult::Ok},     {384001, FirmwareFileResult::TooLarge},
      {393152, FirmwareFileResult::TooLarge}, {393153, FirmwareFileResult::TooLarge}};
  for (const auto& [size, expected] : cases) {
    SCOPED_TRACE(size);
    FirmwareFileReader file;
    EXPECT_EQ(file.open(make("f" + std::to_string(size) + ".exe", size)), expected);
    // A refused file is not read further.
    if (expected != FirmwareFileResult::Ok) continue;
    std::vector<uint8_t> data;
    ASSERT_TRUE(file.readAll(&data));
    EXPECT_EQ(data.size(), size);
    EXPECT_EQ(uint32_t{file.describe().size}, size);
  }
}

TEST_F(FirmwareFileReading, DescribesTheOpenFile) {
  const std::string path = make("firmware1.bin", 5);
  std::tm t{};
  t.tm_year = 2020 - 1900;
  t.tm_mon = 6;
  t.tm_mday = 14;
  t.tm_hour = 7;
  t.tm_min = 8;
  t.tm_sec = 9;
  t.tm_isdst = -1;
  // Access and modification times are both set to the same local time.
  const struct timespec times[2] = {{std::mktime(&t), 0}, {std::mktime(&t), 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
  FirmwareFileReader file;
  ASSERT_EQ(file.open(path), FirmwareFileResult::Ok);
  const FirmwareInfo info = file.describe();
  EXPECT_STREQ(info.fileName, "firmwar~.exe");
  EXPECT_EQ((std::array<int, 7>{info.year, info.month, info.day, info.hour, info.minute,
                                info.second, static_cast<int>(info.size)}),
            (std::array<int, 7>{40, 7, 14, 7, 8, 9, 5}));
  std::vector<uint8_t> data;
  ASSERT_TRUE(file.readAll(&data));
  EXPECT_EQ(std::string(data.begin(), data.end()), "abcxx");
}

TEST_F(FirmwareFileReading, MissingFilesAndDirectoriesDoNotOpen) {
  FirmwareFileReader file;
  EXPECT_EQ(file.open(dir_.path().toStdString() + "/none.exe"), FirmwareFileResult::OpenFailed);
  // The same reader is reused, and a directory fails like a missing file.
  EXPECT_EQ(file.open(dir_.path().toStdString()), FirmwareFileResult::OpenFailed);
}

TEST(FirmwarePanes, DescriptionOrDashes) {
  // 2235 is 1980 + 255, the last year a byte counted from 1980 holds.
  FirmwareInfo info = tq500::makeFirmwareInfo("", {2235, 12, 31, 23, 5, 0}, 0, 98304);
  std::memcpy(info.fileName, "ABCDEFGHIJKLM", 13);  // no NUL: at most its 13 bytes
  // The time is written without padding. The size shown is the third argument, not info.size.
  EXPECT_EQ(FirmwarePaneTexts(0, info, 4000000000u),
            (std::array<std::string, 3>{"Firmware: ABCDEFGHIJKLM", "Modified: 2235/12/31--23:5:0",
                                        "Size: 4000000000 bytes"}));
  // With 7 as the first argument, the description is ignored and every pane shows a placeholder.
  EXPECT_EQ(FirmwarePaneTexts(7, info, info.size),
            (std::array<std::string, 3>{"Firmware: Unknown", "Modified: --------", "Size: --------"}));
}

}  // namespace
}  // namespace korvane
