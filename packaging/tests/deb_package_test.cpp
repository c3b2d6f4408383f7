// The Debian packages cpack makes from this build tree, read with dpkg-deb as apt would see them,
// and judged by lintian: the library package named after its SONAME, the programs, the
// development files, their control fields and control files, and the prefix written into their
// files. Nothing is installed.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "packaging/tests/install_tree.h"
#include "packaging/tests/shell.h"
#include "platform/tests/support/runtime_dir.h"

namespace packagingtest {
namespace {

namespace fs = std::filesystem;

const std::string kLibraryPackage = "libtq500-" TQ500_SOVERSION;

std::string Lib(const std::string& name) { return "./usr/" INSTALL_LIBDIR "/" + name; }
std::string Doc(const std::string& package, const std::string& name) {
  return "./usr/" INSTALL_DATADIR "/doc/" + package + "/" + name;
}

// Every entry that is not a folder, with its link target ("" for a file) and its mode.
struct Entry {
  std::string mode;
  std::string target;
  bool operator==(const Entry&) const = default;
};
void PrintTo(const Entry& entry, std::ostream* os) { *os << entry.mode << " " << entry.target; }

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

  // cpack of the build tree into the test's folder; the package files by package name.
  std::map<std::string, fs::path> MakePackages() {
    Run(quoted(CPACK_COMMAND_PATH) + " --config " + quoted(TQ500_BUILD_DIR "/CPackConfig.cmake") +
            " -G DEB -B " + quoted(runtimeDir().string()),
        "cpack.log");
    std::string architecture = Run("dpkg --print-architecture", "architecture.log");
    architecture.resize(architecture.find('\n'));
    std::map<std::string, fs::path> debs;
    for (const std::string& package : {kLibraryPackage, std::string("tq500"), std::string("libtq500-dev")}) {
      debs[package] = runtimeDir() / (package + "_" TQ500_VERSION "_" + architecture + ".deb");
      EXPECT_TRUE(fs::exists(debs[package])) << debs[package];
    }
    architecture_ = architecture;
    return debs;
  }

  std::string architecture_;
};

TEST_F(DebPackageTest, EachPackageHoldsItsPartAndDeclaresItsDependencies) {
  const std::map<std::string, fs::path> debs = MakePackages();
  if (HasFailure()) return;
  const std::string version = TQ500_LIBRARY_VERSION, so = TQ500_SOVERSION;
  const std::vector<std::string> libraries = {"libtq500", "libtq500x64", "libvarnkbx"};

  // The libraries under their runtime names; the programs with what tells the system about them;
  // the public headers, and for each library the unversioned link and the file pkg-config finds it
  // by.
  std::map<std::string, std::map<std::string, Entry>> expected;
  for (const std::string& library : libraries) {
    expected[kLibraryPackage][Lib(library + ".so." + version)] = {"-rw-r--r--", ""};
    expected[kLibraryPackage][Lib(library + ".so." + so)] = {"lrwxrwxrwx", library + ".so." + version};
    expected["libtq500-dev"][Lib(library + ".so")] = {"lrwxrwxrwx", library + ".so." + so};
    expected["libtq500-dev"][Lib("pkgconfig/" + library.substr(3) + ".pc")] = {"-rw-r--r--", ""};
  }
  for (const char* program : {"tq500drv", "canbus", "Korvane", "TQ500_DEBUG_MONITOR"}) {
    expected["tq500"]["./usr/" INSTALL_BINDIR "/" + std::string(program)] = {"-rwxr-xr-x", ""};
    expected["tq500"]["./usr/" INSTALL_MANDIR "/man1/" + std::string(program) + ".1.gz"] = {"-rw-r--r--", ""};
  }
  for (const std::string& file : {std::string("./usr/lib/systemd/user/tq500drv.service"),
                                  std::string("./usr/" INSTALL_DATADIR "/applications/Korvane.desktop"),
                                  std::string("./usr/" INSTALL_DATADIR "/applications/TQ500_DEBUG_MONITOR.desktop"),
                                  std::string("./usr/" INSTALL_DATADIR "/icons/hicolor/scalable/apps/tq500.svg"),
                                  Doc("tq500", "README.md")})
    expected["tq500"][file] = {"-rw-r--r--", ""};
  for (const std::string& file : {std::string("./usr/" INSTALL_INCLUDEDIR "/tq500/tq500.h"),
                                  std::string("./usr/" INSTALL_INCLUDEDIR "/tq500/varnkbx.h"),
                                  std::string("./usr/" INSTALL_INCLUDEDIR "/tq500/can_records.h"),
                                  Lib("cmake/tq500/tq500Config.cmake"),
                                  Lib("cmake/tq500/tq500ConfigVersion.cmake")})
    expected["libtq500-dev"][file] = {"-rw-r--r--", ""};
  // Each package its own copyright and changelog.
  for (auto& [package, files] : expected)
    for (const char* name : {"copyright", "changelog.gz"}) files[Doc(package, name)] = {"-rw-r--r--", ""};

  struct Fields {
    const char* section;
    std::vector<std::string> depends;  // each a start of one of the Depends entries
    const char* multiArch;             // "" when the field is absent
  };
  const std::string onLibrary = kLibraryPackage + " (= " TQ500_VERSION ")";
  const std::map<std::string, Fields> fields = {
      // The library and its development files install side by side with their builds for other
      // architectures, as Debian's own libraries do; the programs do not.
      {kLibraryPackage, {"libs", {"libc6 ", "libstdc++6 "}, "same"}},
      // dpkg-shlibdeps: the C and C++ runtimes and the Qt libraries the programs link; the
      // libraries they load at run time by name, by hand.
      {"tq500", {"electronics", {onLibrary, "libc6 ", "libstdc++6 ", "libqt6core6 ", "libqt6widgets6 ",
                                 "libqt6printsupport6 "},
                 ""}},
      {"libtq500-dev", {"libdevel", {onLibrary}, "same"}},
  };
  for (const auto& [package, deb] : debs) {
    SCOPED_TRACE(package);
    EXPECT_EQ(Contents(Run("dpkg-deb -c " + quoted(deb.string()), "contents.log")), expected[package]);
    const std::map<std::string, std::string> control =
        ControlFields(Run("dpkg-deb -f " + quoted(deb.string()), "fields.log"));
    EXPECT_EQ(control.at("Package"), package);
    EXPECT_EQ(control.at("Source"), "tq500");
    EXPECT_EQ(control.at("Version"), TQ500_VERSION);
    EXPECT_EQ(control.at("Architecture"), architecture_);
    EXPECT_EQ(control.at("Section"), fields.at(package).section);
    EXPECT_EQ(control.at("Maintainer"), TQ500_PACKAGE_MAINTAINER);
    EXPECT_EQ(control.contains("Multi-Arch") ? control.at("Multi-Arch") : "", fields.at(package).multiArch);
    const std::string depends = ", " + control.at("Depends");
    for (const std::string& dependency : fields.at(package).depends)
      EXPECT_TRUE(contains(depends, ", " + dependency)) << dependency << " in " << control.at("Depends");
  }

  // The control files: the library cache renewed through the trigger, not by maintainer scripts;
  // the libraries offered to other packages' dependencies from this version on.
  for (const auto& [package, deb] : debs) {
    SCOPED_TRACE(package);
    const fs::path control = runtimeDir() / ("control-" + package);
    Run("dpkg-deb -e " + quoted(deb.string()) + " " + quoted(control.string()), "extract.log");
    for (const char* script : {"preinst", "postinst", "prerm", "postrm"})
      EXPECT_FALSE(fs::exists(control / script)) << script;
    EXPECT_EQ(fs::exists(control / "triggers"), package == kLibraryPackage);
    EXPECT_EQ(fs::exists(control / "shlibs"), package == kLibraryPackage);
  }
  const fs::path libraryControl = runtimeDir() / ("control-" + kLibraryPackage);
  EXPECT_TRUE(contains(readFile(libraryControl / "triggers"), "\nactivate-noawait ldconfig\n"));
  for (const std::string& library : libraries)
    EXPECT_TRUE(contains(readFile(libraryControl / "shlibs"),
                         library + " " + so + " " + kLibraryPackage + " (>= " TQ500_VERSION ")"))
        << readFile(libraryControl / "shlibs");

  // The package's own prefix in what names one; the programs' icon and the user service's
  // restart.
  const fs::path root = runtimeDir() / "root";
  for (const auto& [package, deb] : debs) Run("dpkg-deb -x " + quoted(deb.string()) + " root", "extract.log");
  for (const char* pc : {"tq500.pc", "tq500x64.pc", "varnkbx.pc"})
    EXPECT_TRUE(contains(readFile(root / "usr" / INSTALL_LIBDIR / "pkgconfig" / pc), "prefix=/usr\n")) << pc;
  const std::string service = readFile(root / "usr/lib/systemd/user/tq500drv.service");
  EXPECT_TRUE(contains(service, "\nExecStart=/usr/" INSTALL_BINDIR "/tq500drv\n")) << service;
  EXPECT_TRUE(contains(service, "\nRestart=on-failure\n")) << service;
  for (const char* entry : {"Korvane.desktop", "TQ500_DEBUG_MONITOR.desktop"}) {
    const std::string text = readFile(root / "usr" / INSTALL_DATADIR / "applications" / entry);
    EXPECT_TRUE(contains(text, "\nIcon=tq500\n")) << entry;
    EXPECT_TRUE(contains(text, "\nKeywords=")) << entry;
  }
}

// lintian, as Debian judges a package: no error and no warning in any of them.
TEST_F(DebPackageTest, LintianFindsNoErrorOrWarning) {
  const std::map<std::string, fs::path> debs = MakePackages();
  if (HasFailure()) return;
  ASSERT_EQ(shell(runtimeDir(), "command -v lintian", runtimeDir() / "which.log").status, 0)
      << "lintian is missing: scripts/setup installs it";
  std::string files;
  for (const auto& [package, deb] : debs) files += " " + quoted(deb.string());
  // Its exit status counts information too; the lines count here.
  const ShellResult lintian = shell(runtimeDir(), "lintian --no-tag-display-limit" + files + " 2>&1 || true",
                                    runtimeDir() / "lintian.log");
  std::istringstream lines(lintian.output);
  std::string found;
  for (std::string line; std::getline(lines, line);)
    if (line.starts_with("E: ") || line.starts_with("W: ")) found += line + "\n";
  EXPECT_EQ(found, "") << lintian.output;
}

// The build tree's install_manifest*.txt and install_folders*.txt, by name, with what they list.
std::map<std::string, std::string> InstallManifests() {
  std::map<std::string, std::string> manifests;
  for (const auto& entry : fs::directory_iterator(TQ500_BUILD_DIR))
    if (entry.path().filename().string().starts_with("install_manifest") ||
        entry.path().filename().string().starts_with("install_folders"))
      manifests[entry.path().filename().string()] = readFile(entry.path());
  return manifests;
}

// A package made in the build directory of an installation leaves that installation's lists of
// files and folders as they were (and writes no list of its own there): removing by those lists
// never removes what the packages put into /usr.
TEST_F(DebPackageTest, TheBuildTreesInstallManifestsStayTheirOwn) {
  for (const char* component : {"", "Programs"}) {
    const ShellResult install = installBuildTree(runtimeDir(), runtimeDir() / "prefix", component);
    ASSERT_EQ(install.status, 0) << install.output;
  }
  const std::map<std::string, std::string> before = InstallManifests();
  ASSERT_TRUE(contains(before.at("install_manifest.txt"), (runtimeDir() / "prefix").string()));
  ASSERT_TRUE(contains(before.at("install_manifest_Programs.txt"), (runtimeDir() / "prefix").string()));
  ASSERT_TRUE(contains(before.at("install_folders.txt"), (runtimeDir() / "prefix").string()));
  MakePackages();
  EXPECT_EQ(InstallManifests(), before);
}

}  // namespace
}  // namespace packagingtest
