// Model codes of the plain boards, the cards and the card's two sibling editions.
#pragma once
#include <cstdint>
#include <string>

namespace korvane {

enum class ModelFamily { Plain, Card, Wzl500, Hrb500 };

struct ModelInfo {
  uint32_t code;
  const char* name;
  uint8_t portCount;  // 0 for the editions, which are only listed for firmware update
  ModelFamily family;
};

// The row of that code within one family's rows, or null.
const ModelInfo* findModel(ModelFamily family, uint32_t code);
// Any row with exactly that name, or null.
const ModelInfo* findModelByName(const std::string& name);

}  // namespace korvane
