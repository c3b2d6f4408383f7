#include "platform/module.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "platform/tests/support/scoped_env.h"

namespace fs = std::filesystem;
using namespace platform;

namespace {

using AnswerFn = int (*)();

// The directory of the libraries that are found only through the environment variable.
fs::path envOnlyDir() {
  return fs::read_symlink("/proc/self/exe").parent_path() / "module-path";
}

// Loads, calls the fixture's export and frees; -1 when the library was not found.
int answerOf(const char* windowsName) {
  ModuleHandle m = loadLibrary(windowsName);
  if (!m) return -1;
  auto fn = reinterpret_cast<AnswerFn>(getProcAddress(m, "tq500test_answer"));
  int answer = fn ? fn() : -2;
  EXPECT_TRUE(freeLibrary(m));
  return answer;
}

}  // namespace

TEST(Module, WindowsNamesFindTheLibraryBesideTheExecutable) {
  ::unsetenv("TQ500_LIBRARY_PATH");
  for (const char* name : {"TQ500TEST.Dll", "tq500test.dll", "Tq500Test.DLL", "TQ500TEST"})
    EXPECT_EQ(answerOf(name), 1) << name;
}

// The runtime names, with the libraries' ABI number: what an installation without development
// files holds. A library found only under its development name is not taken.
TEST(Module, WindowsNamesStandForTheRuntimeNames) {
  const std::string so = ".so." TQ500_SOVERSION;
  EXPECT_EQ(sharedObjectName("TQ500.Dll"), "libtq500" + so);
  EXPECT_EQ(sharedObjectName("TQ500x64.Dll"), "libtq500x64" + so);
  EXPECT_EQ(sharedObjectName("VARNKBX.Dll"), "libvarnkbx" + so);
  EXPECT_EQ(sharedObjectName("varnkbx"), "libvarnkbx" + so);
  EXPECT_EQ(sharedObjectName("tq500.exe"), std::nullopt);

  ::unsetenv("TQ500_LIBRARY_PATH");
  ASSERT_TRUE(fs::exists(fs::read_symlink("/proc/self/exe").parent_path() / "libtq500devonly.so"));
  EXPECT_EQ(answerOf("TQ500DEVONLY.Dll"), -1);
}

TEST(Module, EnvironmentPathIsSearchedAfterTheExecutableDirectory) {
  ::unsetenv("TQ500_LIBRARY_PATH");
  EXPECT_EQ(answerOf("TQ500ENVTEST.Dll"), -1);
  testsupport::ScopedEnv path("TQ500_LIBRARY_PATH", ("/nonexistent:" + envOnlyDir().string()).c_str());
  EXPECT_EQ(answerOf("TQ500ENVTEST.Dll"), 2);
  // The copy beside the executable wins over the one in the variable's directory.
  EXPECT_EQ(answerOf("TQ500TEST.Dll"), 1);
}

TEST(Module, BadNamesAndMissingLibrariesFail) {
  for (const char* name : {"", "missing.dll", "../tq500test.dll", "module-path/tq500envtest.dll",
                           "C:\\x\\tq500test.dll", "tq500test.exe", ".dll"})
    EXPECT_EQ(loadLibrary(name), nullptr) << name;
  EXPECT_EQ(loadLibrary(nullptr), nullptr);
  EXPECT_EQ(getProcAddress(nullptr, "tq500test_answer"), nullptr);
  EXPECT_FALSE(freeLibrary(nullptr));

  ModuleHandle m = loadLibrary("TQ500TEST.Dll");
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(getProcAddress(m, "no_such_export"), nullptr);
  EXPECT_TRUE(freeLibrary(m));
}
