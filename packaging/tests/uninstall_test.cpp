// A `cmake --install` of this build tree lists what it installed in the build tree's
// install_manifest.txt, every file alike, and the README's lines remove it by that list. The
// system is left alone: everything goes into folders of the test's own.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "packaging/tests/install_tree.h"
#include "packaging/tests/shell.h"
#include "platform/tests/support/readme_blocks.h"
#include "platform/tests/support/runtime_dir.h"

namespace packagingtest {
namespace {

namespace fs = std::filesystem;

const fs::path kManifest = fs::path(TQ500_BUILD_DIR) / "install_manifest.txt";

std::set<std::string> ManifestLines() {
  std::ifstream in(kManifest);
  std::set<std::string> lines;
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) lines.insert(line);
  return lines;
}

// The listed paths below `prefix`, as paths below it; a path elsewhere is kept whole, to be seen.
std::set<std::string> BelowPrefix(const std::set<std::string>& paths, const fs::path& prefix) {
  std::set<std::string> below;
  for (const std::string& path : paths) {
    const fs::path relative = fs::path(path).lexically_relative(prefix);
    below.insert(relative.empty() || relative.string().starts_with("..") ? path : relative.string());
  }
  return below;
}

class InstallManifestTest : public testsupport::RuntimeDirTest {};

// The files configured at install time (the service, tq500.pc) are listed as CMake lists the
// rest: as installed below the prefix, without DESTDIR.
TEST_F(InstallManifestTest, ListsEveryInstalledFileAlikeAlsoBelowDestdir) {
  const struct {
    const char* name;
    fs::path prefix;
    fs::path destdir;  // empty: none
  } installs[] = {
      {"prefix", runtimeDir() / "prefix", {}},
      {"destdir", "/opt/tq500-test", runtimeDir() / "stage"},
  };
  for (const auto& install : installs) {
    SCOPED_TRACE(install.name);
    const ShellResult result = installBuildTree(runtimeDir(), install.prefix, "", install.destdir.string());
    ASSERT_EQ(result.status, 0) << result.output;
    const fs::path root = install.destdir.empty() ? install.prefix : install.destdir / install.prefix.relative_path();
    const std::set<std::string> present = filesBelow(root);
    EXPECT_EQ(BelowPrefix(ManifestLines(), install.prefix), present);
    for (const char* configured : {"lib/systemd/user/tq500drv.service", INSTALL_LIBDIR "/pkgconfig/tq500.pc"})
      EXPECT_TRUE(present.contains(configured)) << configured;
  }
}

// The README's lines, run in a folder where `build` is this build tree, after an install into a
// prefix of the test's own: nothing of the installation is left, the prefix's folder neither.
TEST_F(InstallManifestTest, ReadmeLinesRemoveTheInstallation) {
  std::string removal;
  for (const std::string& block : testsupport::readmeBlocks(fs::path(TQ500_SOURCE_DIR) / "README.md", "## Install"))
    if (block.find("install_manifest.txt") != std::string::npos && block.find("rm ") != std::string::npos)
      removal = block;
  ASSERT_FALSE(removal.empty()) << "no lines in the README's Install section that remove an installation";
  const fs::path prefix = runtimeDir() / "prefix";
  const ShellResult install = installBuildTree(runtimeDir(), prefix);
  ASSERT_EQ(install.status, 0) << install.output;
  ASSERT_FALSE(filesBelow(prefix).empty());
  fs::create_directory_symlink(TQ500_BUILD_DIR, runtimeDir() / "build");
  // For a prefix of one's own the README's lines need no sudo.
  std::string script = removal;
  for (size_t at; (at = script.find("sudo ")) != std::string::npos;) script.erase(at, 5);
  const ShellResult removed = shell(runtimeDir(), script, runtimeDir() / "remove.log");
  EXPECT_EQ(removed.status, 0) << script << "\n" << removed.output;
  EXPECT_FALSE(fs::exists(prefix)) << "left: " << testing::PrintToString(filesBelow(prefix));
  EXPECT_TRUE(fs::exists(runtimeDir() / "install.log"));  // the folder around it stays
}

}  // namespace
}  // namespace packagingtest
