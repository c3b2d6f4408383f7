// Shell lines run as a user types them, in a folder of the test's own, and the files they leave.
#pragma once
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/tests/support/spawned_process.h"

namespace packagingtest {

// A path or text as one shell word.
inline std::string quoted(const std::string& text) {
  std::string q = "'";
  for (char c : text) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

struct ShellResult {
  int status = -1;  // -1: killed or not done in time
  std::string output;
};

// Runs `script` with /bin/sh -e in `dir`; its output (and errors) go to `log`.
inline ShellResult shell(const std::filesystem::path& dir, const std::string& script,
                         const std::filesystem::path& log,
                         std::chrono::seconds limit = std::chrono::seconds(240)) {
  testsupport::SpawnedProcess sh({"/bin/sh", "-ec", "cd " + quoted(dir.string()) + "\n" + script},
                                 {.file = log.string()});
  ShellResult result;
  result.status = sh.waitExit(limit);
  result.output = sh.output();
  return result;
}

// The whole file; empty when there is none.
inline std::string readFile(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

inline bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

}  // namespace packagingtest
