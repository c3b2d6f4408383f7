// Both builds export exactly the functions the public header declares, and callers bind them by
// name through the Windows-style library name.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <regex>
#include <set>
#include <string>

#include "platform/module.h"

namespace {

// Collects each name the public header declares after TQ500_API, with a one-word return type and a
// TQ500_ prefix; an unreadable header gives an empty set, which the count test below catches.
std::set<std::string> DeclaredExports() {
  std::set<std::string> names;
  std::ifstream header(TQ500_PUBLIC_HEADER);
  std::string text((std::istreambuf_iterator<char>(header)), std::istreambuf_iterator<char>());
  std::regex declaration(R"(TQ500_API\s+[A-Za-z0-9_]+\s+(TQ500_[A-Za-z0-9_]+)\s*\()");
  for (std::sregex_iterator it(text.begin(), text.end(), declaration), end; it != end; ++it)
    names.insert((*it)[1].str());
  return names;
}

// Lists a library's defined dynamic symbols as the last field of each nm line, after trailing
// newlines and spaces are cut; if the command can't start, the set is empty and the comparison
// fails.
std::set<std::string> DynamicSymbols(const std::string& library) {
  std::set<std::string> names;
  std::string command = "nm -D --defined-only " + library;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return names;
  char line[512];
  while (std::fgets(line, sizeof line, pipe)) {
    std::string entry(line);
    while (!entry.empty() && (entry.back() == '\n' || entry.back() == ' ')) entry.pop_back();
    size_t last = entry.rfind(' ');
    names.insert(last == std::string::npos ? entry : entry.substr(last + 1));
  }
  pclose(pipe);
  return names;
}

// Pins the header parse, so a regex that silently matches fewer declarations can't make the
// comparison below agree with a short list.
TEST(ExportsTest, HeaderDeclaresSeventyFourFunctions) { EXPECT_EQ(DeclaredExports().size(), 74u); }

TEST(ExportsTest, ExactlyTheDeclaredFunctionsAreExported) {
  const std::set<std::string> declared = DeclaredExports();
  for (const char* library : {"libtq500.so", "libtq500x64.so"}) {
    SCOPED_TRACE(library);
    const std::set<std::string> exported = DynamicSymbols(std::string(TQ500_BIN_DIR) + "/" + library);
    // Set equality fails on a missing export and on any extra defined symbol, such as a leaked
    // internal one.
    EXPECT_EQ(exported, declared);
  }
}

TEST(ExportsTest, BoundByNameThroughTheWindowsName) {
  for (const char* name : {"TQ500.Dll", "TQ500x64.Dll"}) {
    SCOPED_TRACE(name);
    platform::ModuleHandle module = platform::loadLibrary(name);
    ASSERT_NE(module, nullptr);
    using Version = uint16_t (*)();
    auto version = reinterpret_cast<Version>(platform::getProcAddress(module, "TQ500_GetDllVersion"));
    ASSERT_NE(version, nullptr);
    EXPECT_EQ(version(), 0x0209);
    for (const char* own : {"TQ500_ActiveBoard", "TQ500_CloseBoard", "TQ500_BoardIsActive", "TQ500_TotalBoard"})
      EXPECT_NE(platform::getProcAddress(module, own), nullptr) << own;
    // Mangled internal C++ names must not be reachable by name.
    EXPECT_EQ(platform::getProcAddress(module, "_ZN8tq500lib5stateEv"), nullptr);
    EXPECT_EQ(platform::getProcAddress(module, "_ZN8tq500lib10CallDriverEPN8platform12DeviceHandleEjPKvjPvjPj"),
              nullptr);
    platform::freeLibrary(module);
  }
}

}  // namespace
