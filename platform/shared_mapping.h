// A shared read-write mapping of a file, unmapped when dropped.
#pragma once
#include <cstddef>
#include <utility>

namespace platform {

class SharedMapping {
 public:
  SharedMapping() = default;
  // Maps `size` bytes of the file from offset 0; empty on failure.
  static SharedMapping map(int fd, std::size_t size);
  ~SharedMapping() { reset(); }
  SharedMapping(SharedMapping&& other) noexcept
      : addr_(std::exchange(other.addr_, nullptr)), size_(std::exchange(other.size_, 0)) {}
  SharedMapping& operator=(SharedMapping&& other) noexcept {
    if (this != &other) {
      reset();
      addr_ = std::exchange(other.addr_, nullptr);
      size_ = std::exchange(other.size_, 0);
    }
    return *this;
  }
  SharedMapping(const SharedMapping&) = delete;
  SharedMapping& operator=(const SharedMapping&) = delete;

  void* get() const { return addr_; }
  std::size_t size() const { return size_; }
  explicit operator bool() const { return addr_ != nullptr; }
  void reset();

 private:
  void* addr_ = nullptr;
  std::size_t size_ = 0;
};

}  // namespace platform
