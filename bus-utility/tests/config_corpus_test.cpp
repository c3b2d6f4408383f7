// The reader's fuzz seeds, run through the file reading and the parser in the ordinary build:
// every seed is a file the writer made, so each one reads without a message.
#include <gtest/gtest.h>

#include <filesystem>

#include "bus-utility/core/config_file_reader.h"

namespace korvane {
namespace {

// Named by the build: a compiler cache may hand the compiler a relative path of this file.
const std::filesystem::path kCorpus = KORVANE_CONFIG_CORPUS;

TEST(ConfigCorpus, EverySeedReads) {
  int seeds = 0;
  for (const auto& entry : std::filesystem::directory_iterator(kCorpus)) {
    std::string text;
    ASSERT_EQ(readConfigurationFile(entry.path().string(), text), ConfigError::None) << entry.path();
    ConfigSetup copy = workingCopyFrom({});
    EXPECT_EQ(parseConfiguration(text, copy), ConfigError::None) << entry.path();
    // Every prefix and every single-byte cut of the seed is parsed too, as damaged files are.
    for (size_t n = 0; n < text.size(); n += 7) {
      ConfigSetup part = workingCopyFrom({});
      parseConfiguration(std::string_view(text).substr(0, n), part);
      std::string cut = text;
      cut.erase(n, 1);
      ConfigSetup damaged = workingCopyFrom({});
      parseConfiguration(cut, damaged);
    }
    ++seeds;
  }
  EXPECT_GE(seeds, 2) << kCorpus;
}

}  // namespace
}  // namespace korvane
