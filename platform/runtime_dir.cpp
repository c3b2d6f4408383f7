// Resolution and safety checks of the runtime directory.
#include "platform/runtime_dir.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>

#include "platform/unique_fd.h"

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

[[noreturn]] void refuse(const fs::path& dir, const std::string& reason) {
  throw std::runtime_error("runtime directory " + dir.string() + " " + reason);
}

// The path as it is used: absolute, without "." parts or a trailing slash. A ".." is refused
// rather than resolved, as the kernel would resolve it after a link and the text could not.
fs::path normalised(const fs::path& dir) {
  if (!dir.is_absolute()) refuse(dir, "is not an absolute path; refusing to use it");
  for (const auto& part : dir)
    if (part == "..") refuse(dir, "contains \"..\"; refusing to use it");
  fs::path p = dir.lexically_normal();
  if (!p.has_filename() && p != p.root_path()) p = p.parent_path();
  return p;
}

// Opens `name` below `parent` as a directory without following a link, creating it 0700 first
// when asked. `shown` is the path named in messages, `whole` the runtime directory asked for.
UniqueFd openStep(int parent, const std::string& name, const fs::path& shown, const fs::path& whole, bool create) {
  if (create && ::mkdirat(parent, name.c_str(), 0700) != 0 && errno != EEXIST)
    refuse(whole, "cannot be created: " + errnoText(errno));
  UniqueFd fd(::openat(parent, name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (fd) return fd;
  const int err = errno;
  struct stat st {};
  const bool found = ::fstatat(parent, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
  const bool last = shown == whole;
  if (found && S_ISLNK(st.st_mode))
    refuse(whole, last ? "is a symbolic link; refusing to use it"
                       : "has a symbolic link on its way (" + shown.string() + "); refusing to use it");
  if (found && !S_ISDIR(st.st_mode))
    refuse(whole, last ? "is not a directory" : "has a part that is not a directory (" + shown.string() + ")");
  const std::string what = last ? "" : " (at " + shown.string() + ")";
  refuse(whole, "cannot be opened" + what + ": " + errnoText(err));
}

// A real directory of ours that nobody else can write into, judged on the open descriptor.
void checkOwnerAndMode(int fd, const fs::path& dir) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) refuse(dir, "cannot be examined: " + errnoText(errno));
  if (st.st_uid != geteuid())
    refuse(dir, "is owned by uid " + std::to_string(st.st_uid) + ", not by this user (uid " +
                    std::to_string(geteuid()) + "); refusing to use it");
  if (st.st_mode & (S_IWGRP | S_IWOTH))
    refuse(dir, "is writable by group or others (mode " + octalMode(st.st_mode) + "); refusing to use it");
}

// Walks the path from the root without following a symbolic link anywhere on it (in a shared
// /tmp a link could point anywhere), creates the last part 0700 when missing and checks it.
UniqueFd openRuntimeDir(const fs::path& dir) {
  UniqueFd fd(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!fd) refuse(dir, "cannot be opened: " + errnoText(errno));
  fs::path walked = dir.root_path();
  const fs::path rel = dir.relative_path();
  size_t left = size_t(std::distance(rel.begin(), rel.end()));
  for (const auto& part : rel) {
    walked /= part;
    fd = openStep(fd.get(), part.string(), walked, dir, --left == 0);
  }
  checkOwnerAndMode(fd.get(), dir);
  return fd;
}

}  // namespace

fs::path runtimeDir() {
  fs::path dir = normalised(chosenPath());
  openRuntimeDir(dir);
  return dir;
}

fs::path runtimePath(const fs::path& subdir, const std::string& leaf, bool create) {
  if (subdir.is_absolute())
    throw std::invalid_argument("runtime sub-folder must be relative: " + subdir.string());
  for (const auto& part : subdir)
    if (part == "..")
      throw std::invalid_argument("runtime sub-folder must not climb: " + subdir.string());
  if (leaf.find('/') != std::string::npos || leaf == "." || leaf == ".." ||
      leaf.find('\0') != std::string::npos)
    throw std::invalid_argument("not a plain file name: " + leaf);

  fs::path dir = normalised(chosenPath());
  UniqueFd fd = openRuntimeDir(dir);
  // Each sub-folder is made and checked relative to the folder above it, never through a link.
  for (const auto& part : subdir) {
    if (part.empty() || part == ".") continue;
    dir /= part;
    if (fd) {
      struct stat st {};
      if (!create && ::fstatat(fd.get(), part.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 && errno == ENOENT) {
        fd.reset();  // missing: nothing below it to check
        continue;
      }
      fd = openStep(fd.get(), part.string(), dir, dir, create);
      checkOwnerAndMode(fd.get(), dir);
    }
  }
  return leaf.empty() ? dir : dir / leaf;
}

}  // namespace platform
