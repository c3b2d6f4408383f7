// The Debian package cpack makes from this build tree, read with dpkg-deb as apt would see it: its
// files and links, its control fields and scripts, and the prefix written into its files.
// Nothing is installed.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "packaging/tests/shell.h"
#include "platform/tests/support/runtime_dir.h"

namespace packagingtest {
namespace {

namespace fs = std::filesystem;

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string Lib(const std::string& name) { return "./usr/" INSTALL_LIBDIR "/" + name; }

// Every entry that is not a folder, with its link target ("" for a file) and its mode.
struct Entry {
  std::string mode;
  std::string target;
  bool operator==(const Entry&) const = default;
};

// `dpkg-deb -c` lines: "-rwxr-xr-x root/root 1234 2024-01-01 00:00 ./usr/bin/x" or
// "lrwxrwxrwx ... ./usr/lib/a.so -> a.so.1".
std::map<std::string, Entry> Contents(const std::string& listing) {
  std::map<std::string, Entry> entries;
  std::istringstream lines(listing);
  for (std::string line; std::getline(lines, line);) {
    std::istringstream fields(line);
    std::string mode, owner, size, date, time, name;
    fields >> mode >> owner >> size >> date >> time;
    std::getline(fields >> std::ws, name);
    if (mode.starts_with("d")) continue;
    Entry entry{mode, ""};
    if (const size_t arrow = name.find(" -> "); arrow != std::string::npos) {
      entry.target = name.substr(arrow + 4);
      name.resize(arrow);
    }
    entries[name] = entry;
  }
  return entries;
}

// `dpkg-deb -f` lines "Field: value"; a continuation line (a description's) is left out.
std::map<std::string, std::string> ControlFields(const std::string& text) {
  std::map<std::string, std::string> fields;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    const size_t colon = line.find(": ");
    if (line.starts_with(" ") || colon == std::string::npos) continue;
    fields[line.substr(0, colon)] = line.substr(colon + 2);
  }
  return fields;
}

class DebPackageTest : public testsupport::RuntimeDirTest {
 protected:
  // Runs the shell lines in the test's folder and gives their output; a failure is reported.
  std::string Run(const std::string& script, const char* log) {
    const ShellResult result = shell(runtimeDir(), script, runtimeDir() / log);
    EXPECT_EQ(result.status, 0) << script << "\n" << result.output;
    return result.output;
  }
};

TEST_F(DebPackageTest, HoldsTheInstallationAndDeclaresItsDependencies) {
  Run(quoted(CPACK_COMMAND_PATH) + " --config " + quoted(TQ500_BUILD_DIR "/CPackConfig.cmake") +
          " -G DEB -B " + quoted(runtimeDir().string()),
      "cpack.log");
  const std::string architecture = Run("dpkg --print-architecture", "architecture.log");
  const fs::path deb = runtimeDir() / ("tq500_" TQ500_VERSION "_" + architecture.substr(0, architecture.find('\n')) + ".deb");
  ASSERT_TRUE(fs::exists(deb)) << deb;
  if (HasFailure()) return;

  // The programs, the versioned libraries and their links, the public headers only, and the
  // files that tell the system and other builds about them.
  const std::string version = TQ500_LIBRARY_VERSION, so = TQ500_SOVERSION;
  std::map<std::string, Entry> expected;
  for (const char* program : {"tq500drv", "canbus", "Korvane", "TQ500_DEBUG_MONITOR"})
    expected["./usr/" INSTALL_BINDIR "/" + std::string(program)] = {"-rwxr-xr-x", ""};
  for (const std::string library : {"libtq500", "libtq500x64", "libvarnkbx"}) {
    expected[Lib(library + ".so." + version)] = {"-rw-r--r--", ""};
    expected[Lib(library + ".so." + so)] = {"lrwxrwxrwx", library + ".so." + version};
    expected[Lib(library + ".so")] = {"lrwxrwxrwx", library + ".so." + so};
  }
  for (const std::string& file : std::vector<std::string>{
        "./usr/" INSTALL_INCLUDEDIR "/tq500/tq500.h", "./usr/" INSTALL_INCLUDEDIR "/tq500/can_records.h",
        Lib("pkgconfig/tq500.pc"), Lib("cmake/tq500/tq500Config.cmake"),
        Lib("cmake/tq500/tq500ConfigVersion.cmake"), "./usr/lib/systemd/user/tq500drv.service",
        "./usr/" INSTALL_DATADIR "/applications/Korvane.desktop",
        "./usr/" INSTALL_DATADIR "/applications/TQ500_DEBUG_MONITOR.desktop",
        "./usr/" INSTALL_DOCDIR "/README.md"})
    expected[file] = {"-rw-r--r--", ""};
  EXPECT_EQ(Contents(Run("dpkg-deb -c " + quoted(deb.string()), "contents.log")), expected);

  const std::map<std::string, std::string> fields =
      ControlFields(Run("dpkg-deb -f " + quoted(deb.string()), "fields.log"));
  EXPECT_EQ(fields.at("Package"), "tq500");
  EXPECT_EQ(fields.at("Version"), TQ500_VERSION);
  EXPECT_EQ(fields.at("Architecture") + "\n", architecture);
  EXPECT_EQ(fields.at("Section"), "electronics");
  EXPECT_FALSE(fields.at("Maintainer").empty());
  EXPECT_FALSE(fields.at("Description").empty());
  // From dpkg-shlibdeps: the C and C++ runtimes and the Qt libraries the two programs link.
  for (const char* package : {"libc6 ", "libstdc++6 ", "libqt6core6 ", "libqt6widgets6 ", "libqt6printsupport6 "})
    EXPECT_NE((fields.at("Depends") + " ").find(package), std::string::npos) << package << fields.at("Depends");

  // The package's own prefix in what names one; the library cache renewed on install and removal;
  // the libraries offered to other packages' dependencies.
  const fs::path root = runtimeDir() / "root", control = runtimeDir() / "control";
  Run("dpkg-deb -x " + quoted(deb.string()) + " root\ndpkg-deb -e " + quoted(deb.string()) + " control",
      "extract.log");
  EXPECT_NE(ReadFile(root / "usr" / INSTALL_LIBDIR / "pkgconfig/tq500.pc").find("prefix=/usr\n"), std::string::npos);
  EXPECT_NE(ReadFile(root / "usr/lib/systemd/user/tq500drv.service").find("ExecStart=/usr/" INSTALL_BINDIR "/tq500drv\n"),
            std::string::npos);
  EXPECT_NE(ReadFile(control / "postinst").find("ldconfig"), std::string::npos);
  EXPECT_NE(ReadFile(control / "postrm").find("ldconfig"), std::string::npos);
  EXPECT_NE(ReadFile(control / "shlibs").find("libtq500 " + so + " tq500 (= " TQ500_VERSION ")"), std::string::npos)
      << ReadFile(control / "shlibs");
}

}  // namespace
}  // namespace packagingtest
