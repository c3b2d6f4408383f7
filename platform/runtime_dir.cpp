// Resolution and safety checks of the runtime directory.
#include "platform/runtime_dir.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>

namespace platform {
namespace {

namespace fs = std::filesystem;

std::string errnoText(int err) { return std::strerror(err); }

std::string octalMode(mode_t mode) {
  char text[8];
  std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
  return text;
}

fs::path chosenPath() {
  const char* own = std::getenv("TQ500_RUNTIME_DIR");
  if (own && *own) return own;
  const char* xdg = std::getenv("XDG_RUNTIME_DIR");
  if (xdg && *xdg) return fs::path(xdg) / "tq500";
  return "/tmp/tq500-" + std::to_string(geteuid());
}

// Creates the directory 0700 when missing, then insists that it is a real directory of ours that
// nobody else can write into. A symbolic link is refused: in a shared /tmp it could point anywhere.
void makeSafeDirectory(const fs::path& dir) {
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
    throw std::runtime_error("runtime directory " + dir.string() + " cannot be created: " +
                             errnoText(errno));
  struct stat st {};
  if (::lstat(dir.c_str(), &st) != 0)
    throw std::runtime_error("runtime directory " + dir.string() + " cannot be examined: " +
                             errnoText(errno));
  if (S_ISLNK(st.st_mode))
    throw std::runtime_error("runtime directory " + dir.string() +
                             " is a symbolic link; refusing to use it");
  if (!S_ISDIR(st.st_mode))
    throw std::runtime_error("runtime directory " + dir.string() + " is not a directory");
  if (st.st_uid != geteuid())
    throw std::runtime_error("runtime directory " + dir.string() + " is owned by uid " +
                             std::to_string(st.st_uid) + ", not by this user (uid " +
                             std::to_string(geteuid()) + "); refusing to use it");
  if (st.st_mode & (S_IWGRP | S_IWOTH))
    throw std::runtime_error("runtime directory " + dir.string() +
                             " is writable by group or others (mode " + octalMode(st.st_mode) +
                             "); refusing to use it");
}

}  // namespace

fs::path runtimeDir() {
  fs::path dir = chosenPath();
  makeSafeDirectory(dir);
  return dir;
}

fs::path runtimePath(const fs::path& subdir, const std::string& leaf) {
  if (subdir.is_absolute())
    throw std::invalid_argument("runtime sub-folder must be relative: " + subdir.string());
  for (const auto& part : subdir)
    if (part == "..")
      throw std::invalid_argument("runtime sub-folder must not climb: " + subdir.string());
  if (leaf.find('/') != std::string::npos || leaf == "." || leaf == ".." ||
      leaf.find('\0') != std::string::npos)
    throw std::invalid_argument("not a plain file name: " + leaf);

  fs::path dir = runtimeDir();
  for (const auto& part : subdir) {
    if (part.empty() || part == ".") continue;
    dir /= part;
    makeSafeDirectory(dir);
  }
  return leaf.empty() ? dir : dir / leaf;
}

}  // namespace platform
