/*
 * Tests how runtimeDir picks and vets the runtime directory, and how runtimePath builds folders
 * and paths inside it. Each case sets the environment through ScopedEnv for one scope and calls
 * the function. It then checks either the returned path and its mode, or the text of the
 * std::runtime_error thrown; refusalText turns that error into a string. The fixture's scratch
 * directory holds every directory the cases make. The runtimePath tests that set no variable
 * expect results under scratch, so they rely on it being the runtime directory.
 */
#include "platform/runtime_dir.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>

#include "platform/tests/support/runtime_dir.h"
#include "platform/tests/support/scoped_env.h"

namespace fs = std::filesystem;
using platform::runtimeDir;
using platform::runtimePath;

namespace {

using testsupport::ScopedEnv;

// Uses lstat, so a symbolic link reports its own mode and not its target's. Keeps the permission
// bits plus the setuid, setgid and sticky bits. On failure the test is marked failed and the
// zeroed stat gives 0.
mode_t modeOf(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

// Gives the refusal message for `dir` named in TQ500_RUNTIME_DIR, or an empty string when
// runtimeDir accepts it. Exceptions other than std::runtime_error pass through to the test.
std::string refusalText(const fs::path& dir) {
  ScopedEnv env("TQ500_RUNTIME_DIR", dir.c_str());
  try {
    runtimeDir();
  } catch (const std::runtime_error& e) {
    return e.what();
  }
  return "";
}

class RuntimeDirTest : public ::testing::Test {
 protected:
  testsupport::RuntimeDir scratch;  // a safe place to build good and bad directories
};

}  // namespace

TEST_F(RuntimeDirTest, ResolutionOrder) {
  const std::string own = (scratch.path() / "own").string();
  const std::string xdg = (scratch.path() / "xdg").string();
  fs::create_directory(xdg);
  fs::permissions(xdg, fs::perms::owner_all);
  // The last resort holds the effective uid, e.g. /tmp/tq500-1000 for uid 1000.
  const std::string fallback = "/tmp/tq500-" + std::to_string(::geteuid());

  struct Case {
    const char* own;
    const char* xdg;
    std::string expected;
  } cases[] = {
      {own.c_str(), xdg.c_str(), own},
      {nullptr, xdg.c_str(), xdg + "/tq500"},
      {"", xdg.c_str(), xdg + "/tq500"},
      {nullptr, nullptr, fallback},
      {nullptr, "", fallback},
  };
  // Each case sets both variables. An empty value falls through just like an unset one.
  // XDG_RUNTIME_DIR gets a tq500 folder appended, while TQ500_RUNTIME_DIR is used as given.
  for (const Case& c : cases) {
    ScopedEnv a("TQ500_RUNTIME_DIR", c.own);
    ScopedEnv b("XDG_RUNTIME_DIR", c.xdg);
    fs::path got = runtimeDir();
    EXPECT_EQ(got, fs::path(c.expected));
    EXPECT_TRUE(fs::is_directory(got));
    // Whichever source wins, the result must have no group or other write bit (mask 022).
    EXPECT_EQ(modeOf(got) & 022, 0u) << got;
  }
}

TEST_F(RuntimeDirTest, MissingDirectoryIsCreatedOwnerOnly) {
  fs::path dir = scratch.path() / "fresh";
  // With umask 0, a directory made with mode 0777 would stay 0777, so the 0700 checked below shows
  // runtimeDir sets the mode itself. The inner scope restores the variable before the umask is put
  // back.
  mode_t old = ::umask(0);  // the mode must not depend on a permissive umask
  {
    ScopedEnv env("TQ500_RUNTIME_DIR", dir.c_str());
    EXPECT_EQ(runtimeDir(), dir);
  }
  ::umask(old);
  EXPECT_EQ(modeOf(dir), 0700u);
}

TEST_F(RuntimeDirTest, UnsafeDirectoriesAreRefused) {
  struct Case {
    const char* leaf;
    mode_t mode;
    const char* textPart;
  } cases[] = {
      {"world", 0777, "writable by group or others"},
      {"others", 0703, "writable by group or others"},
      {"group", 0770, "writable by group or others"},
  };
  for (const Case& c : cases) {
    fs::path dir = scratch.path() / c.leaf;
    // mkdir's mode is filtered by the umask, so chmod sets the exact bits under test. The cases
    // 0703 and 0770 show that a group or an other write bit alone is enough to refuse, and the
    // message must also name the directory.
    ASSERT_EQ(::mkdir(dir.c_str(), 0700), 0);
    ASSERT_EQ(::chmod(dir.c_str(), c.mode), 0);
    std::string text = refusalText(dir);
    EXPECT_NE(text.find(c.textPart), std::string::npos) << c.leaf << ": " << text;
    EXPECT_NE(text.find(dir.string()), std::string::npos) << text;
  }
  // Readable by others is fine: only writing lets them plant objects.
  fs::path readable = scratch.path() / "readable";
  ASSERT_EQ(::mkdir(readable.c_str(), 0700), 0);
  // 0755 gives others read and search but no write, so refusalText must come back empty.
  ASSERT_EQ(::chmod(readable.c_str(), 0755), 0);
  EXPECT_EQ(refusalText(readable), "");
}

TEST_F(RuntimeDirTest, SymlinkAndFileAreRefused) {
  fs::path target = scratch.path() / "target";
  fs::create_directory(target);
  fs::permissions(target, fs::perms::owner_all);
  fs::path link = scratch.path() / "link";
  fs::create_directory_symlink(target, link);
  // The link points to a safe owner-only directory, yet it is refused for being a link.
  EXPECT_NE(refusalText(link).find("symbolic link"), std::string::npos);

  fs::path file = scratch.path() / "file";
  std::ofstream(file) << "x";
  EXPECT_NE(refusalText(file).find("not a directory"), std::string::npos);
}

TEST_F(RuntimeDirTest, DirectoryOfAnotherUserIsRefused) {
  // Giving a directory to another uid with chown needs root, so the case is skipped otherwise.
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to hand a directory to another uid";
  fs::path dir = scratch.path() / "foreign";
  ASSERT_EQ(::mkdir(dir.c_str(), 0700), 0);
  ASSERT_EQ(::chown(dir.c_str(), 65534, 65534), 0);
  std::string text = refusalText(dir);
  EXPECT_NE(text.find("owned by uid 65534"), std::string::npos) << text;
}

TEST_F(RuntimeDirTest, RuntimePathCreatesSubfolderAndRejectsEscapes) {
  // The folder is made with mode 0700 under the runtime directory, and an empty name yields the
  // folder path itself.
  fs::path p = runtimePath("events", "E1");
  EXPECT_EQ(p, scratch.path() / "events" / "E1");
  EXPECT_EQ(modeOf(scratch.path() / "events"), 0700u);
  EXPECT_EQ(runtimePath("events", ""), scratch.path() / "events");

  // A ".." component in either argument, or an absolute folder, throws std::invalid_argument
  // rather than the std::runtime_error used for unsafe directories.
  EXPECT_THROW(runtimePath("events", "../x"), std::invalid_argument);
  EXPECT_THROW(runtimePath("events", ".."), std::invalid_argument);
  EXPECT_THROW(runtimePath("../up", "x"), std::invalid_argument);
  EXPECT_THROW(runtimePath("/etc", "x"), std::invalid_argument);
}

// A lookup makes no folder: a missing one gives the path as it would be, and one that is there
// is checked as when it is made.
TEST_F(RuntimeDirTest, RuntimePathWithoutCreatingChecksWhatIsThere) {
  // With the third argument false, a nested folder that is missing entirely still gives the full
  // path, and nothing is created.
  EXPECT_EQ(runtimePath("windows/t41", "window.sock", false), scratch.path() / "windows" / "t41" / "window.sock");
  EXPECT_FALSE(fs::exists(scratch.path() / "windows"));
  const fs::path target = scratch.path() / "target";
  ASSERT_EQ(::mkdir(target.c_str(), 0700), 0);
  fs::create_directory_symlink(target, scratch.path() / "windows");
  // Once the folder's first component is a link, the lookup and the creating call both throw, and
  // the link's target stays empty.
  EXPECT_THROW(runtimePath("windows/t41", "window.sock", false), std::runtime_error);
  EXPECT_THROW(runtimePath("windows/t41", "window.sock"), std::runtime_error);
  EXPECT_TRUE(fs::is_empty(target));
}

TEST_F(RuntimeDirTest, PathsThatReachAnotherDirectoryOrAnUnsafeOneAreRefused) {
  const fs::path target = scratch.path() / "target";
  ASSERT_EQ(::mkdir(target.c_str(), 0700), 0);
  ASSERT_EQ(::mkdir((target / "inner").c_str(), 0700), 0);
  const fs::path link = scratch.path() / "link";
  fs::create_directory_symlink(target, link);
  const fs::path real = scratch.path() / "real";
  ASSERT_EQ(::mkdir(real.c_str(), 0700), 0);
  const fs::path shared = scratch.path() / "shared";
  ASSERT_EQ(::mkdir(shared.c_str(), 0700), 0);
  ASSERT_EQ(::chmod(shared.c_str(), 0770), 0);
  const fs::path foreign = scratch.path() / "foreign";
  ASSERT_EQ(::mkdir(foreign.c_str(), 0700), 0);
  const bool root = ::geteuid() == 0;
  if (root) {
    ASSERT_EQ(::chown(foreign.c_str(), 65534, 65534), 0);
  }

  struct Case {
    std::string path;
    std::string named;  // the path the message names
    const char* reason;
  };
  // Each case gives the path the message must mention and the reason. A trailing "/" or "/." still
  // counts as the link. A literal ".." is refused even though it leads to the link. For a link in
  // the middle of the path, the message names the link rather than the whole path.
  std::vector<Case> cases = {
      {link.string() + "/", link.string(), "is a symbolic link"},
      {link.string() + "/.", link.string(), "is a symbolic link"},
      {(real / ".." / "link").string(), (real / ".." / "link").string(), "contains \"..\""},
      {(link / "inner").string(), link.string(), "symbolic link on its way"},
      {"relative/tq500", "relative/tq500", "not an absolute path"},
      {shared.string(), shared.string(), "writable by group or others (mode 0770)"},
  };
  // Only root could hand `foreign` to another uid, so this case exists only then.
  if (root) cases.push_back({foreign.string(), foreign.string(), "owned by uid 65534"});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    ScopedEnv env("TQ500_RUNTIME_DIR", c.path.c_str());
    std::string text;
    try {
      runtimePath("events", "E1");
    } catch (const std::runtime_error& e) {
      text = e.what();
    }
    EXPECT_NE(text.find(c.named), std::string::npos) << text;
    EXPECT_NE(text.find(c.reason), std::string::npos) << text;
  }
  // Nothing was made where the link points.
  EXPECT_FALSE(fs::exists(target / "events"));
  EXPECT_FALSE(fs::exists(target / "inner" / "events"));
}

TEST_F(RuntimeDirTest, SpellingsOfOneSafeDirectoryMeanIt) {
  const fs::path dir = scratch.path() / "plain";
  // The directory is not made beforehand. Each spelling (trailing "/", "/.", "//") must resolve to
  // the same path, and the first call creates it.
  for (const std::string& spelling : {dir.string() + "/", dir.string() + "/.", dir.string() + "//"}) {
    ScopedEnv env("TQ500_RUNTIME_DIR", spelling.c_str());
    EXPECT_EQ(runtimeDir(), dir) << spelling;
    EXPECT_EQ(runtimePath("events", "E1"), dir / "events" / "E1");
  }
  EXPECT_EQ(modeOf(dir / "events"), 0700u);
}
