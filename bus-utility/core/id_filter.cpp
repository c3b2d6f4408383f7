#include "bus-utility/core/id_filter.h"

namespace korvane {

bool PassesIdFilter(const IdFilterTable& filters, uint8_t filterType, uint32_t id) {
  // The user-interface thread may change the table meanwhile; a count beyond the table is
  // never trusted.
  unsigned k = filters.count.load(std::memory_order_acquire);
  if (k > kMaxFilterIds) k = kMaxFilterIds;
  while (k != 0 && filters.id[k - 1].load(std::memory_order_relaxed) != id) --k;
  const bool found = k != 0;
  return filterType != 0 ? found : !found;
}

}  // namespace korvane
