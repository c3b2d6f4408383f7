// A `cmake --install` of this build tree lists what it installed in the build tree's
// install_manifest.txt, every file alike, and the folders it made in install_folders.txt; the
// README's lines remove it by those lists. The system is left alone: everything goes into folders
// of the test's own.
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

// Every entry below `root`: "d NAME" for a folder, "l NAME -> TARGET" for a link (not followed),
// "f NAME" for the rest.
std::set<std::string> TreeBelow(const fs::path& root) {
  std::set<std::string> entries;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    const std::string name = it->path().lexically_relative(root).string();
    if (it->is_symlink())
      entries.insert("l " + name + " -> " + fs::read_symlink(it->path()).string());
    else
      entries.insert((it->is_directory() ? "d " : "f ") + name);
  }
  return entries;
}

// /usr/local as Debian's base-files makes it on a fresh system: empty folders, and man a link to
// share/man.
void MakeFreshUsrLocal(const fs::path& local) {
  for (const char* folder : {"bin", "etc", "games", "include", "lib", "sbin", "share/man", "src"})
    fs::create_directories(local / folder);
  fs::create_directory_symlink("share/man", local / "man");
}

// The README's lines, run in a folder where `build` is this build tree, remove the installation
// and the folders it made, nothing else: a prefix of one's own goes whole; a fresh Debian's
// /usr/local keeps its empty folders, also after a second install over the first; a folder the
// install made stays with what else was put into it since.
TEST_F(InstallManifestTest, ReadmeLinesRemoveTheInstallationAndTheFoldersItMade) {
  std::string removal;
  for (const std::string& block : testsupport::readmeBlocks(fs::path(TQ500_SOURCE_DIR) / "README.md", "## Install"))
    if (block.find("install_manifest.txt") != std::string::npos && block.find("rm ") != std::string::npos)
      removal = block;
  ASSERT_FALSE(removal.empty()) << "no lines in the README's Install section that remove an installation";
  fs::create_directory_symlink(TQ500_BUILD_DIR, runtimeDir() / "build");
  // For a prefix of one's own the README's lines need no sudo.
  std::string script = removal;
  for (size_t at; (at = script.find("sudo ")) != std::string::npos;) script.erase(at, 5);

  const struct {
    const char* folder;      // the case's own, below the test's folder
    const char* prefix;      // below `folder`
    bool debian;             // the prefix is a fresh Debian's /usr/local before
    int installs;
    const char* otherFile;   // below the prefix, put there after the install; none when empty
  } cases[] = {
      {"own", "tq500", false, 1, ""},
      {"debian", "usr/local", true, 1, ""},
      {"twice", "usr/local", true, 2, ""},
      {"other", "usr/local", true, 1, INSTALL_LIBDIR "/libother.so.1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.folder);
    const fs::path folder = runtimeDir() / c.folder, prefix = folder / c.prefix;
    fs::create_directory(folder);
    if (c.debian) MakeFreshUsrLocal(prefix);
    std::set<std::string> expected = TreeBelow(folder);
    for (int i = 0; i < c.installs; ++i) {
      const ShellResult install = installBuildTree(runtimeDir(), prefix);
      ASSERT_EQ(install.status, 0) << install.output;
    }
    ASSERT_FALSE(filesBelow(prefix).empty());
    if (*c.otherFile) {
      const fs::path other = fs::path(c.prefix) / c.otherFile;
      std::ofstream(folder / other) << "another's\n";
      expected.insert("f " + other.string());
      for (fs::path up = other.parent_path(); !up.empty(); up = up.parent_path()) expected.insert("d " + up.string());
    }
    const ShellResult removed = shell(runtimeDir(), script, runtimeDir() / "remove.log");
    EXPECT_EQ(removed.status, 0) << script << "\n" << removed.output;
    EXPECT_EQ(TreeBelow(folder), expected);
    EXPECT_TRUE(fs::is_directory(folder));  // the folder around the prefix stays
  }
}

}  // namespace
}  // namespace packagingtest
