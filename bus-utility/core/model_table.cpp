/*
 * Holds a fixed table of the known models, each with its code, name, port count and family. Rows
 * are looked up by family and code or by name with a linear scan.
 */
#include "bus-utility/core/model_table.h"

#include <array>

namespace korvane {

namespace {
// A port count of 0 marks the editions listed only for firmware update. Names are all distinct, so
// a name lookup finds at most one row.
constexpr std::array<ModelInfo, 25> kModels{{
    {0xC100, "VARN-KBX100", 1, ModelFamily::Plain},
    {0xC110, "VARN-KBX100U", 1, ModelFamily::Plain},
    {0xC150, "QEL-KBX100", 1, ModelFamily::Plain},
    {0xC180, "ZUR-KBX100i", 1, ModelFamily::Plain},
    {0xC200, "VARN-KBX200", 2, ModelFamily::Plain},
    {0xC210, "VARN-KBX200U", 2, ModelFamily::Plain},
    {0xC250, "QEL-KBX200", 2, ModelFamily::Plain},
    {0xC280, "ZUR-KBX200i", 2, ModelFamily::Plain},
    {0xC400, "VARN-KBX400", 4, ModelFamily::Plain},
    {0xC410, "VARN-KBX400U", 4, ModelFamily::Plain},
    {0xC450, "QEL-KBX400", 4, ModelFamily::Plain},
    {0xC480, "ZUR-KBX400i", 4, ModelFamily::Plain},
    {0xC810, "VARN-KBX800U", 8, ModelFamily::Plain},
    {0xC101, "VARN-TQ500", 1, ModelFamily::Card},
    {0xC111, "VARN-TQ500U", 1, ModelFamily::Card},
    {0xC151, "QEL-TQ500", 1, ModelFamily::Card},
    {0xC181, "ZUR-TQ500", 1, ModelFamily::Card},
    {0xC104, "VARN-WZL500", 0, ModelFamily::Wzl500},
    {0xC114, "VARN-WZL500U", 0, ModelFamily::Wzl500},
    {0xC154, "QEL-WZL500", 0, ModelFamily::Wzl500},
    {0xC184, "ZUR-WZL500", 0, ModelFamily::Wzl500},
    {0xC108, "VARN-HRB500", 0, ModelFamily::Hrb500},
    {0xC118, "VARN-HRB500U", 0, ModelFamily::Hrb500},
    {0xC158, "QEL-HRB500", 0, ModelFamily::Hrb500},
    {0xC188, "ZUR-HRB500", 0, ModelFamily::Hrb500},
}};
}  // namespace

const ModelInfo* findModel(ModelFamily family, uint32_t code) {
  // The family must match as well as the code: findModel(Card, 0xC111) gives the row for
  // "VARN-TQ500U", while findModel(Plain, 0xC111) gives null.
  for (const ModelInfo& m : kModels)
    if (m.family == family && m.code == code) return &m;
  return nullptr;
}

const ModelInfo* findModelByName(const std::string& name) {
  // Exact, case-sensitive std::string comparison.
  for (const ModelInfo& m : kModels)
    if (name == m.name) return &m;
  return nullptr;
}

}  // namespace korvane
