// Editing the per-port display rules and identifier filter lists from the dialogs. The tables are
// read by the worker threads while they change: a new entry is stored before the count grows, and
// later entries move up before the count shrinks, so a reader never meets a half-written entry.
#pragma once
#include <array>
#include <cstdint>
#include <string>

#include "bus-utility/core/program_state.h"

namespace korvane {

constexpr uint32_t kIdentifierMask = 0x1FFFFFFF;

// An identifier typed into a dialog: its first 8 characters read as a signed hexadecimal number
// (blanks, sign and 0x accepted; saturating at 7FFFFFFF; negatives as two's complement), masked
// to 29 bits.
uint32_t readIdentifierText(const std::string& text);

// The byte-combo item a typed text selects: 'A'/'a' -> 2 ("ASCII"), 'D'/'d' -> 1 ("Dec"),
// anything else -> 0 ("Hex"); only the first 8 characters count, leading blanks skipped.
int byteComboItemForTyping(const std::string& text);
// The format a byte combo's text gives a new rule: a capital D decimal, else a capital A
// character, else hexadecimal.
ByteFormat byteFormatForComboText(const std::string& text);
// The rule list's cell text: "HEX.", "DEC." or "ASCII".
const char* ruleCellText(ByteFormat f);

enum class RuleAddResult { Added, Full, Duplicate, AllHex };
// Checks in the dialog's order: full, identifier already present, all eight hexadecimal.
RuleAddResult addDisplayRule(DataFormatTable& table, uint32_t id,
                             const std::array<ByteFormat, 8>& formats);
// False when index is not a valid rule.
bool deleteDisplayRule(DataFormatTable& table, int index);

enum class FilterAddResult { Added, Full, Repeated };
FilterAddResult addFilterId(IdFilterTable& table, uint32_t id);
bool deleteFilterId(IdFilterTable& table, int index);

}  // namespace korvane
