/*
 * Turns dialog text into identifiers and byte formats, and adds or deletes entries of a port's
 * display-rule and filter tables in place. Additions write the entry, then raise count. Deletions
 * shift later entries down one place, then lower count. The tables are read through atomic fields,
 * so each value moves whole.
 */
#include "bus-utility/core/display_rules.h"

#include "bus-utility/core/number_reading.h"

namespace korvane {

namespace {
constexpr size_t kTypedCharacters = 8;
}  // namespace

uint32_t readIdentifierText(const std::string& text) {
  // readHexBits sees at most 8 characters. Its saturated result 7FFFFFFF masks to 1FFFFFFF.
  return readHexBits(std::string_view(text).substr(0, kTypedCharacters)) & kIdentifierMask;
}

int byteComboItemForTyping(const std::string& text) {
  const std::string_view typed = std::string_view(text).substr(0, kTypedCharacters);
  const size_t first = typed.find_first_not_of(' ');
  // An empty or all-blank text selects item 0.
  if (first == std::string_view::npos) return 0;
  switch (typed[first]) {
    case 'A': case 'a': return 2;
    case 'D': case 'd': return 1;
    default: return 0;
  }
}

ByteFormat byteFormatForComboText(const std::string& text) {
  // Only capitals count, and D is tested first, so a text holding both D and A gives decimal.
  if (text.find('D') != std::string::npos) return ByteFormat::Decimal;
  if (text.find('A') != std::string::npos) return ByteFormat::Char;
  return ByteFormat::Hex;
}

const char* ruleCellText(ByteFormat f) {
  switch (f) {
    case ByteFormat::Decimal: return "DEC.";
    case ByteFormat::Char: return "ASCII";
    case ByteFormat::Hex: break;
  }
  return "HEX.";
}

RuleAddResult addDisplayRule(DataFormatTable& table, uint32_t id,
                             const std::array<ByteFormat, 8>& formats) {
  const int n = table.count;
  // The checks run in order. A full table reports Full even for a repeated identifier, and a
  // repeated identifier reports Duplicate even when all eight formats are hexadecimal.
  if (n >= kMaxRules) return RuleAddResult::Full;
  for (int k = 0; k < n; ++k)
    if (table.id[k] == id) return RuleAddResult::Duplicate;
  bool allHex = true;
  for (ByteFormat f : formats) allHex = allHex && f == ByteFormat::Hex;
  if (allHex) return RuleAddResult::AllHex;
  // Place n is filled before count becomes n + 1, so a reader bounded by count never reaches it
  // half-written.
  table.id[n] = id;
  for (int i = 0; i < 8; ++i) table.format[n][i] = static_cast<uint8_t>(formats[i]);
  table.count = static_cast<uint8_t>(n + 1);
  return RuleAddResult::Added;
}

bool deleteDisplayRule(DataFormatTable& table, int index) {
  const int n = table.count;
  if (index < 0 || index >= n) return false;
  // Readers take the highest matching rule, so the rule being moved is still found whole one
  // place up while its copy is written; the identifier goes first, so a half-copied place never
  // matches an identifier its formats do not belong to.
  for (int k = index; k + 1 < n; ++k) {
    table.id[k] = table.id[k + 1].load();
    for (int i = 0; i < 8; ++i) table.format[k][i] = table.format[k + 1][i].load();
  }
  // Lowering count last drops the duplicated final place. Deleting index 1 of 3 copies place 2 to
  // 1 and leaves count 2.
  table.count = static_cast<uint8_t>(n - 1);
  return true;
}

FilterAddResult addFilterId(IdFilterTable& table, uint32_t id) {
  const int n = table.count;
  if (n >= kMaxFilterIds) return FilterAddResult::Full;
  for (int k = 0; k < n; ++k)
    if (table.id[k] == id) return FilterAddResult::Repeated;
  table.id[n] = id;
  table.count = static_cast<uint8_t>(n + 1);
  return FilterAddResult::Added;
}

bool deleteFilterId(IdFilterTable& table, int index) {
  const int n = table.count;
  if (index < 0 || index >= n) return false;
  // Same shift as for rules; an identifier is a single value, so it has no inner order to keep.
  for (int k = index; k + 1 < n; ++k) table.id[k] = table.id[k + 1].load();
  table.count = static_cast<uint8_t>(n - 1);
  return true;
}

}  // namespace korvane
