// The configuration file's text: the writer byte for byte, its largest files, and the reader's
// rules, tolerances and messages on small fixtures.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "bus-utility/core/config_file_reader.h"
#include "bus-utility/core/config_file_writer.h"
#include "bus-utility/core/model_table.h"
#include "platform/tests/support/runtime_dir.h"

namespace korvane {
namespace {

// Fills the cells from the first column on, one text each, in the order given; columns past the
// last text keep what a default RowCells holds, so a call with 14 texts leaves the fifteenth cell
// as it was.
RowCells rowCells(std::initializer_list<const char*> texts) {
  RowCells cells;
  int c = 0;
  for (const char* t : texts) cells[c++] = t;
  return cells;
}

// Each digit picks one byte's display format: 1 gives Decimal, 2 gives Char and any other value
// gives Hex, so {0, 1, 0, 0, 0, 0, 0, 0} is written back as the Data Format line
// "id,0,1,0,0,0,0,0,0".
ConfigRule rule(uint32_t id, std::array<int, 8> digits) {
  ConfigRule r;
  r.id = id;
  for (int i = 0; i < 8; ++i)
    r.format[i] = digits[i] == 1 ? ByteFormat::Decimal : digits[i] == 2 ? ByteFormat::Char : ByteFormat::Hex;
  return r;
}

// The port most cases start from, written as "4:00,00", "ACC:00,00,00,00" and "ACM:FF,FF,FF,FF" in
// kSample: enabled, acceptance code 0, mask all ones, baud index 4 and filter type 0.
ConfigPort enabledPort() {
  ConfigPort p;
  p.enabled = true;
  p.config.accCode = 0;
  p.config.accMask = 0xFFFFFFFF;
  p.config.baudIndex = 4;
  p.filterType = 0;
  return p;
}

// The exact text formatConfiguration gives for sampleSetup: each line ends in CR LF, and a Send
// Data line holds mode, hexadecimal identifier, remote flag, length, eight two-digit data bytes
// and timer, so the second row's "29-bit ID" and "Y" become "1" and "1".
const char* const kSample =
    "[Board Name]\r\nVARN-TQ500\r\n[Board No.]\r\n3\r\n[Port No.]\r\n1\r\n[Baud Rate]\r\n4:00,00\r\n"
    "[ACC & ACM]\r\nACC:00,00,00,00\r\nACM:FF,FF,FF,FF\r\n[Send Data]\r\n"
    "0,123,0,2,11,22,00,00,00,00,00,00,0\r\n1,1ABCDEF,1,0,00,00,00,00,00,00,00,00,500\r\n"
    "[Data Format]\r\n123,0,1,0,0,0,0,0,0\r\n[ID Filter]\r\nFilter Type:1\r\n123\r\n[END]\r\n";

ConfigSetup sampleSetup() {
  ConfigSetup s;
  s.modelName = "VARN-TQ500";
  s.boardNo = 3;
  ConfigPort p = enabledPort();
  // The row-number cell ("01") and the last cell ("Running" in the next row) are not in the
  // written line; only the mode through timer cells reach the file.
  p.rows.push_back(sendRowFromCells(
      rowCells({"01", "11-bit ID", "123", "N", "2", "11", "22", "", "", "", "", "", "", "0", ""})));
  p.rows.push_back(sendRowFromCells(
      rowCells({"02", "29-bit ID", "1ABCDEF", "Y", "0", "", "", "", "", "", "", "", "", "500", "Running"})));
  p.rules.push_back(rule(0x123, {0, 1, 0, 0, 0, 0, 0, 0}));
  p.filterType = 1;
  p.filterIds = {0x123};
  s.ports.push_back(p);
  return s;
}

// The writer is checked on the whole text, so any change to separators, field order or line ends
// fails here first.
TEST(ConfigWriter, SampleFileByteForByte) {
  EXPECT_EQ(formatConfiguration(sampleSetup()), kSample);
}

// Each case's cell texts are turned into a row and written. The expected line must stand alone
// between the [Send Data] and [Data Format] headers, so the row is also shown to be the only one
// the port writes.
TEST(ConfigWriter, RowsFromCellTexts) {
  struct Case {
    RowCells cells;
    const char* line;
  } cases[] = {
      // A remote row added by hand: its data cells are empty.
      {rowCells({"01", "29-bit ID", "1ABCDEF", "Y", "4", "", "", "", "", "", "", "", "", "0"}),
       "1,1ABCDEF,1,4,00,00,00,00,00,00,00,00,0"},
      {rowCells({"01", "11-bit ID", "7FF", "N", "8", "1", "2", "3", "4", "5", "6", "7", "8", "100"}),
       "0,7FF,0,8,01,02,03,04,05,06,07,08,100"},
      // A data cell holding minus one still gives its byte.
      {rowCells({"01", "11-bit ID", "1", "N", "1", "FFFFFFFF", "", "", "", "", "", "", "", "99999"}),
       "0,1,0,1,FF,00,00,00,00,00,00,00,99999"},
  };
  for (const Case& c : cases) {
    ConfigSetup s;
    s.modelName = "VARN-TQ500";
    ConfigPort p = enabledPort();
    p.rows.push_back(sendRowFromCells(c.cells));
    s.ports.push_back(p);
    const std::string text = formatConfiguration(s);
    EXPECT_NE(text.find(std::string("[Send Data]\r\n") + c.line + "\r\n[Data Format]\r\n"), std::string::npos)
        << c.line << "\n" << text;
  }
}

// A disabled port writes "N" for its baud rate but still writes its rows, rules and identifiers,
// while empty lists write only their headers. The acceptance code is written low byte first:
// 0x44332211 becomes "ACC:11,22,33,44".
TEST(ConfigWriter, DisabledPortKeepsItsSectionsAndEmptyListsWriteNothing) {
  ConfigSetup s;
  s.modelName = "VARN-KBX200";
  s.boardNo = 1;
  s.ports.push_back(enabledPort());
  ConfigPort off = enabledPort();
  off.enabled = false;
  off.config.accCode = 0x44332211;
  off.rows.push_back(sendRowFromCells(
      rowCells({"01", "11-bit ID", "5", "N", "0", "", "", "", "", "", "", "", "", "0"})));
  off.rules.push_back(rule(0x5, {2, 0, 0, 0, 0, 0, 0, 0}));
  off.filterIds = {0x5};
  s.ports.push_back(off);
  EXPECT_EQ(formatConfiguration(s),
            "[Board Name]\r\nVARN-KBX200\r\n[Board No.]\r\n1\r\n"
            "[Port No.]\r\n1\r\n[Baud Rate]\r\n4:00,00\r\n[ACC & ACM]\r\nACC:00,00,00,00\r\n"
            "ACM:FF,FF,FF,FF\r\n[Send Data]\r\n[Data Format]\r\n[ID Filter]\r\nFilter Type:0\r\n"
            "[Port No.]\r\n2\r\n[Baud Rate]\r\nN\r\n[ACC & ACM]\r\nACC:11,22,33,44\r\n"
            "ACM:FF,FF,FF,FF\r\n[Send Data]\r\n0,5,0,0,00,00,00,00,00,00,00,00,0\r\n"
            "[Data Format]\r\n5,2,0,0,0,0,0,0,0\r\n[ID Filter]\r\nFilter Type:0\r\n5\r\n[END]\r\n");
}

// Eight ports with 20 rows, rules and identifiers each; `widest` puts every field at its
// longest, otherwise the values are the ordinary largest ones.
ConfigSetup fullSetup(bool widest) {
  // Board number 255 against 15, with kMaxPorts ports, kSendListRows rows, kMaxRules rules and
  // kMaxFilterIds identifiers per port, so the text is as long as the counts allow.
  ConfigSetup s;
  s.modelName = "VARN-KBX800U";
  s.boardNo = widest ? 255 : 15;
  for (int p = 0; p < kMaxPorts; ++p) {
    ConfigPort port = enabledPort();
    // The configuration values are all ones except the baud index slot, 255 or 4;
    // TheWidestFileLoads reads 255 back as baudIndex.
    port.config = {0xFFFFFFFF, 0xFFFFFFFF, static_cast<uint8_t>(widest ? 255 : 4), 0xFF, 0xFF};
    for (int r = 0; r < kSendListRows; ++r) {
      ConfigSendRow row;
      row.mode = 1;
      // Ordinary rows count down from 0x1FFFFFFF, the largest 29-bit identifier, so every row's
      // text differs.
      row.id = widest ? 0xFFFFFFFF : 0x1FFFFFFF - r;
      row.rtr = 0;
      row.length = widest ? 0xFF : 8;
      row.data.fill(0xFF);
      row.timer = widest ? -1 : 99999;
      port.rows.push_back(row);
    }
    for (int k = 0; k < kMaxRules; ++k)
      port.rules.push_back(rule(widest ? 0xFFFFFFF0 + k % 16 : 0x1FFFFFFF - k, {2, 2, 2, 2, 2, 2, 2, 2}));
    port.filterType = widest ? 255 : 1;
    for (int k = 0; k < kMaxFilterIds; ++k) port.filterIds.push_back(widest ? 0xFFFFFFFF : 0x1FFFFFFF - k);
    s.ports.push_back(port);
  }
  return s;
}

TEST(ConfigWriter, LargestFilesAndTheirLimit) {
  // 14292 bytes for the ordinary largest file; the widest file must equal kMaxConfigFileBytes
  // exactly, the size FileSizeLimit shows the reader still accepts, so a longer field in the
  // writer would make its own files unreadable.
  EXPECT_EQ(formatConfiguration(fullSetup(false)).size(), 14292u);
  EXPECT_EQ(formatConfiguration(fullSetup(true)).size(), kMaxConfigFileBytes);
  for (const char* name : {"VARN-KBX100U", "VARN-KBX800U", "ZUR-KBX400i", "VARN-TQ500U"})
    EXPECT_LE(std::string(name).size(), config_size::kModelName);
}

// Parses into a working copy made from an empty setup, as the corpus test does, and returns that
// copy with the error through the pointer; on an error the copy holds whatever the parser had
// reached.
ConfigSetup parsed(const std::string& text, ConfigError* error) {
  ConfigSetup copy = workingCopyFrom({});
  *error = parseConfiguration(text, copy);
  return copy;
}

TEST(ConfigReader, ReadsBackWhatTheWriterWrote) {
  for (const ConfigSetup& written : {sampleSetup(), fullSetup(false)}) {
    ConfigError error;
    const std::string text = formatConfiguration(written);
    // KORVANE_KEEP_ROUND_TRIP_DIR keeps the texts (the reader's fuzz seeds are made this way).
    if (const char* keep = std::getenv("KORVANE_KEEP_ROUND_TRIP_DIR"))
      std::ofstream(std::string(keep) + "/roundtrip_" + written.modelName + ".txt", std::ios::binary) << text;
    const ConfigSetup read = parsed(text, &error);
    ASSERT_EQ(error, ConfigError::None);
    EXPECT_EQ(read.modelName, written.modelName);
    EXPECT_EQ(read.boardNo, written.boardNo);
    // The read setup can hold more ports than were written, so only the first written.ports.size()
    // ports are written again; the texts must then match byte for byte.
    EXPECT_EQ(formatConfiguration(ConfigSetup{read.modelName, read.boardNo,
                                              {read.ports.begin(), read.ports.begin() + written.ports.size()}}),
              formatConfiguration(written));
  }
}

// Port index 7 is the eighth and last port, so every earlier port was read before it and the
// widest values survive to the end.
TEST(ConfigReader, TheWidestFileLoads) {
  ConfigError error;
  const ConfigSetup read = parsed(formatConfiguration(fullSetup(true)), &error);
  ASSERT_EQ(error, ConfigError::None);
  EXPECT_EQ(read.ports[7].rows.size(), 20u);
  EXPECT_EQ(read.ports[7].rows[19].data[7], 0xFF);
  EXPECT_EQ(read.ports[7].config.baudIndex, 255);
  EXPECT_EQ(read.ports[7].filterIds.size(), 20u);
}

// A file of exactly kMaxConfigFileBytes is read whole; one byte more is refused with OpenFailure,
// the same error a missing file or a directory gives.
TEST(ConfigReader, FileSizeLimit) {
  testsupport::RuntimeDir dir;
  const std::string path = (dir.path() / "set-up.txt").string();
  const std::string widest = formatConfiguration(fullSetup(true));
  for (size_t extra : {0, 1}) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << widest << std::string(extra, 'x');
    std::string text;
    EXPECT_EQ(readConfigurationFile(path, text), extra ? ConfigError::OpenFailure : ConfigError::None);
    if (!extra) {
      EXPECT_EQ(text, widest);
    }
  }
  std::string text;
  EXPECT_EQ(readConfigurationFile((dir.path() / "missing.txt").string(), text), ConfigError::OpenFailure);
  EXPECT_EQ(readConfigurationFile(dir.path().string(), text), ConfigError::OpenFailure);
}

// Building blocks for the damaged texts; kTail's last seven characters are "[END]\r\n", which the
// ID Filter case cuts off.
const std::string kHead = "[Board Name]\r\nVARN-KBX200\r\n[Board No.]\r\n0\r\n";
const std::string kPort1Head = "[Port No.]\r\n1\r\n[Baud Rate]\r\n4:00,00\r\n[ACC & ACM]\r\n";
const std::string kAcc = "ACC:00,00,00,00\r\nACM:FF,FF,FF,FF\r\n";
const std::string kTail = "[Data Format]\r\n[ID Filter]\r\nFilter Type:1\r\n[END]\r\n";

// Each text breaks the format at one place and must give that place's message, for example a Send
// Data row with 12 fields where 13 are needed, a Data Format line with 8 instead of 9, a board
// name in lower case, "[Board No]" without its dot, port 0 or 3 on a two-port board, or ACM before
// ACC.
TEST(ConfigReader, EveryFormatErrorMessage) {
  struct Case {
    std::string text;
    const char* message;
  } cases[] = {
      {"VARN-KBX200\r\n", "[Board Name] format error"},
      {"[Board Name]\r", "[Board Name] format error"},
      {"[Board Name]\r\nVARN-KBX200", "[Board Name] format error"},
      {"[Board Name]\r\nvarn-kbx200\r\n", "Board is not supported"},
      {"[Board Name]\r\nVARN-WZL500\r\n", "Board is not supported"},
      {"[Board Name]\r\nVARN-KBX200\r\n[Board No]\r\n0\r\n", "[Board No.] format error"},
      {"[Board Name]\r\nVARN-KBX200\r\n[Board No.]\r\n[Port No.]\r\n", "[Board No.] format error"},
      {"[Board Name]\r\nVARN-KBX200\r\n[Board No.]\r\n0", "[Board No.] format error"},
      {"[Board Name]\r\nVARN-KBX200\r\n[Board No.]", "[Board No.] format error"},
      {kHead + "[Port No.]1\r\n", "[Port No.] format error"},
      {kHead + "[Port No.]\r\n1[Baud Rate]\r\n", "[Port No.] format error"},
      {kHead + "[Port No.]\r\n[x]\r\n[Baud Rate]\r\n", "Port Numbers Error"},
      {kHead + "[Port No.]\r\n0\r\n[Baud Rate]\r\n", "Port Numbers Error"},
      {kHead + "[Port No.]\r\n3\r\n[Baud Rate]\r\n", "Port Numbers Error"},
      {kHead + "[Port No.]\r\n1\r\n[Baud Rate]\r\n[x]\r\n[ACC & ACM]\r\n", "[Baud Rate] format error"},
      {kHead + "[Port No.]\r\n1\r\n[Baud Rate]\r\n4,00:00\r\n[ACC & ACM]\r\n", "[Baud Rate] format error"},
      {kHead + "[Port No.]\r\n1\r\n[Baud Rate]\r\n4:00,00[ACC & ACM]\r\n", "[Baud Rate] format error"},
      {kHead + kPort1Head + "ACC:00,00,00\r\nACM:FF,FF,FF,FF\r\n[Send Data]\r\n", "[ACC & ACM] format error"},
      {kHead + kPort1Head + "ACM:00,00,00,00\r\nACC:FF,FF,FF,FF\r\n[Send Data]\r\n", "[ACC & ACM] format error"},
      {kHead + kPort1Head + "ACC:00,00,00,00\r\nACM:FF,FF,FF,FF[Send Data]\r\n", "[ACC & ACM] format error"},
      {kHead + kPort1Head + "ACC 00,00,00,00\r\nACM:FF,FF,FF,FF\r\n[Send Data]\r\n", "[ACC & ACM] format error"},
      {kHead + kPort1Head + "ACC:00,00,00,00\r\n[Send Data]\r\n", "[ACC & ACM] format error"},
      {kHead + kPort1Head + kAcc + "[Send Data]\r\n0,1,0,0,00,00,00,00,00,00,00,0\r\n" + kTail,
       "[Send Data] format error"},
      {kHead + kPort1Head + kAcc + "[Send Data]\r\n0,1,0,0,00,00,00,00,00,00,00,00,0[Data Format]\r\n"
           "[ID Filter]\r\n[END]\r\n",
       "[Send Data] format error"},
      {kHead + kPort1Head + kAcc + "[Send Data]\r\n[Data Format]\r\n1,0,0,0,0,0,0,1\r\n[ID Filter]\r\n[END]\r\n",
       "[Data Format] format error"},
      {kHead + kPort1Head + kAcc + "[Send Data]\r\n[Data Format]\r\n1,0,0,0,0,0,0,0,1[ID Filter]\r\n[END]\r\n",
       "[Data Format] format error"},
      {kHead + kPort1Head + kAcc + "[Send Data]\r\n" + kTail.substr(0, kTail.size() - 7) + "7FF[END]\r\n",
       "[ID Filter] format error"},
      {kHead + kPort1Head + kAcc + "[Send Data]\r\n[Data Format]\r\n[ID Filter]\r\nFilter Type:1\r\n[ENDE",
       "[END] format error"},
      {kHead + "[Port No.]\r\n1\r\n", "[END] format error"},
  };
  // Only the message text is compared, through configErrorText, so two errors that share a
  // message, such as the missing and the wrongly ordered ACC & ACM lines, are not told apart.
  for (const Case& c : cases) {
    ConfigError error;
    parsed(c.text, &error);
    EXPECT_EQ(configErrorText(error), std::string(c.message)) << c.text;
  }
}

// The highest port number follows the model: 1 for ZUR-KBX100i and VARN-TQ500, 4 for QEL-KBX400, 8
// for VARN-KBX800U, and -1 is refused. The port is written disabled with an empty ACC & ACM
// section, so only its number can fail.
TEST(ConfigReader, PortBoundsByModel) {
  struct Case {
    const char* model;
    int port;
    bool ok;
  } cases[] = {{"ZUR-KBX100i", 1, true},   {"ZUR-KBX100i", 2, false}, {"VARN-TQ500", 2, false},
               {"QEL-KBX400", 4, true},    {"QEL-KBX400", 5, false},  {"VARN-KBX800U", 8, true},
               {"VARN-KBX800U", 9, false}, {"VARN-KBX200", -1, false}};
  for (const Case& c : cases) {
    const std::string text = std::string("[Board Name]\r\n") + c.model + "\r\n[Board No.]\r\n0\r\n[Port No.]\r\n" +
                             std::to_string(c.port) + "\r\n[Baud Rate]\r\nN\r\n[ACC & ACM]\r\n[Send Data]\r\n" + kTail;
    ConfigError error;
    parsed(text, &error);
    EXPECT_EQ(error, c.ok ? ConfigError::None : ConfigError::PortNumbers) << c.model << " " << c.port;
  }
}

// Content the reader accepts without a message: surplus entries past 20 are dropped, out-of-range
// values are cut to range, one-digit hex bytes are read, and a disabled port's sections are not
// checked at all.
TEST(ConfigReader, ToleratedContent) {
  std::string rows;
  // Each row has length 12 and timer -5; the identifier is the decimal text of r, which the reader
  // takes as hex.
  for (int r = 0; r < 21; ++r) rows += "0," + std::to_string(r) + ",0,12,01,02,03,04,05,06,07,08,-5\r\n";
  rows += "this line is skipped unread";  // past the 20th entry
  std::string rules, ids;
  // Rule line k: identifier k, then format digits 1, 2, 0, 9 and zeros; 9 is not a known digit and
  // is read as Hex.
  for (int k = 0; k < 21; ++k) rules += std::to_string(k) + ",1,2,0,9,0,0,0,0\r\n";
  for (int k = 0; k < 21; ++k) ids += std::to_string(k) + "\r\n";
  const std::string text = "[Board Name]\r\nVARN-KBX400\r\n[Board No.]\r\n300\r\n"
      "[Port No.]\r\n1\r\n[Baud Rate]\r\n0:1C,FF\r\n[ACC & ACM]\r\nACC:11,22,33,44\r\nACM:A,B,C,D\r\n"
      "[Send Data]\r\n" + rows + "\r\n[Data Format]\r\n" + rules + "[ID Filter]\r\n7FF\r\n" + ids +
      "[Port No.]\r\n2\r\n[Baud Rate]\r\nN\r\n[ACC & ACM]\r\ngarbage\r\n[Send Data]\r\ngarbage\r\n"
      "[Data Format]\r\ngarbage\r\n[ID Filter]\r\ngarbage\r\n"
      "[Port No.]\r\n3\r\n[Baud Rate]\r\n5:00,00\r\n[ACC & ACM]\r\n" + kAcc +
      "[Send Data]\r\n[Data Format]\r\n[ID Filter]\r\n[END]\r\n";
  ConfigError error;
  const ConfigSetup c = parsed(text, &error);
  ASSERT_EQ(error, ConfigError::None);
  // 300 & 0xFF is 44: the board number keeps only its low byte.
  EXPECT_EQ(c.boardNo, 300 & 0xFF);
  const ConfigPort& p1 = c.ports[0];
  EXPECT_TRUE(p1.enabled);
  EXPECT_EQ(p1.config.baudIndex, 0);
  EXPECT_EQ(p1.config.bt0, 0x1C);
  EXPECT_EQ(p1.config.bt1, 0xFF);
  EXPECT_EQ(uint32_t{p1.config.accCode}, 0x44332211u);
  // "A,B,C,D" are read as 0x0A to 0x0D and assembled low byte first into 0x0D0C0B0A.
  EXPECT_EQ(uint32_t{p1.config.accMask}, 0x0D0C0B0Au);
  ASSERT_EQ(p1.rows.size(), 20u);
  // Row 19's text "19" becomes 0x19, that is 25.
  EXPECT_EQ(p1.rows[19].id, 0x19u);  // read in hex
  // A length of 12 is read back as 8, the most a row carries.
  EXPECT_EQ(p1.rows[0].length, 8);
  EXPECT_EQ(p1.rows[0].timer, -5);
  ASSERT_EQ(p1.rules.size(), 20u);
  EXPECT_EQ(p1.rules[0].format[0], ByteFormat::Decimal);
  EXPECT_EQ(p1.rules[0].format[1], ByteFormat::Char);
  EXPECT_EQ(p1.rules[0].format[3], ByteFormat::Hex);
  // Without a Filter Type line the type is "Un Pass" and the first line an identifier.
  EXPECT_EQ(p1.filterType, 0);
  ASSERT_EQ(p1.filterIds.size(), 20u);
  // 0x7FF comes first, then "0" to "18"; the 21st text, "19", is past the limit and dropped.
  EXPECT_EQ(p1.filterIds[0], 0x7FFu);
  // A disabled port: nothing checked, lists empty, filter type not given.
  EXPECT_FALSE(c.ports[1].enabled);
  EXPECT_TRUE(c.ports[1].rows.empty() && c.ports[1].rules.empty() && c.ports[1].filterIds.empty());
  EXPECT_EQ(c.ports[1].filterType, kFilterTypeNotGiven);
  // An empty ID Filter section keeps the type not given.
  EXPECT_TRUE(c.ports[2].enabled);
  EXPECT_EQ(c.ports[2].filterType, kFilterTypeNotGiven);
  EXPECT_FALSE(c.ports[3].enabled);
}

// The reader stops at the first NUL byte, so a NUL before "[END]" hides the end marker and gives
// EndFormat although every byte after it is intact.
TEST(ConfigReader, TextEndsAtItsFirstNul) {
  std::string text = kHead + kPort1Head + kAcc + "[Send Data]\r\n" + kTail;
  ConfigError error;
  parsed(text, &error);
  EXPECT_EQ(error, ConfigError::None);
  text.insert(text.find("[END]"), 1, '\0');
  parsed(text, &error);
  EXPECT_EQ(error, ConfigError::EndFormat);
}

// The second argument is the row index; the number cell is that index plus one in two digits, so
// 19 gives "20".
TEST(ConfigReader, LoadedRowTexts) {
  ConfigSendRow data;
  data.id = 0xFFFF;
  data.length = 3;
  data.data = {0x0A, 0x41, 0xFF, 0x11, 0, 0, 0, 0};
  data.timer = 250;
  // In 11-bit mode the identifier 0xFFFF is shown as "7FF"; only the first length bytes get cells,
  // so 0x11 at the fourth place is not shown.
  EXPECT_EQ(loadedRowCells(data, 0),
            (RowCells{"01", "11-bit ID", "7FF", "N", "3", "0A", "41", "FF", "", "", "", "", "", "250", ""}));
  ConfigSendRow remote;
  remote.mode = 1;
  remote.id = 0xFFFFFFFF;
  remote.rtr = 1;
  remote.length = 8;
  remote.data.fill(0x22);
  // A remote row shows no data cells whatever its length and data, and the 29-bit mask turns
  // 0xFFFFFFFF into "1FFFFFFF"; its unset timer shows "0".
  EXPECT_EQ(loadedRowCells(remote, 19),
            (RowCells{"20", "29-bit ID", "1FFFFFFF", "Y", "8", "", "", "", "", "", "", "", "", "0", ""}));
}

}  // namespace
}  // namespace korvane
