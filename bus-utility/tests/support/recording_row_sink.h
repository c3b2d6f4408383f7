// A grid-row sink that keeps every row posted to it, or refuses rows on demand.
#pragma once
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "bus-utility/core/grid_row.h"

namespace korvane::test {

class RecordingRowSink : public GridRowSink {
 public:
  // Called with each row before it is taken; false refuses it (the poster frees it).
  std::function<bool(const GridRowUpdate&)> accept;

  bool post(GridRowUpdate* row) override {
    std::lock_guard lock(mutex_);
    ++offered_;
    if (accept && !accept(*row)) return false;
    rows_.emplace_back(row);
    return true;
  }
  size_t offered() {
    std::lock_guard lock(mutex_);
    return offered_;
  }
  size_t size() {
    std::lock_guard lock(mutex_);
    return rows_.size();
  }
  // Copy of row i as it was posted.
  GridRowUpdate at(size_t i) {
    std::lock_guard lock(mutex_);
    return *rows_.at(i);
  }

 private:
  std::mutex mutex_;
  size_t offered_ = 0;
  std::vector<std::unique_ptr<GridRowUpdate>> rows_;
};

}  // namespace korvane::test
