/*
 * Converts one frame between BusFrame and the candump line notation. parseFrame builds the frame
 * in a local copy and assigns it to the caller's frame only after every check has passed, so a
 * failed parse leaves the caller's frame as it was. formatFrame writes the same notation back,
 * padding identifiers to the digit count that parseFrame reads as the identifier kind.
 */
#include "simulation/canbus/frame_text.h"

#include <cstdio>

#include "platform/number_text.h"

namespace canbus {

namespace {

// Stores the reason only when the caller asked for one, and always returns false, so each check
// below ends in a single return.
bool fail(std::string* error, std::string text) {
  if (error) *error = std::move(text);
  return false;
}

}  // namespace

bool parseFrame(std::string_view text, sim::BusFrame& frame, std::string* error) {
  const auto hash = text.find('#');
  if (hash == std::string_view::npos) return fail(error, "missing '#' between identifier and data");
  const std::string_view idText = text.substr(0, hash);
  std::string_view dataText = text.substr(hash + 1);

  if (idText.empty() || idText.size() > 8)
    return fail(error, "identifier must have 1 to 3 (11-bit) or 4 to 8 (29-bit) hex digits");
  sim::BusFrame f;
  // The digit count, not the value, decides the kind: "0FF" is an 11-bit identifier and "00FF" a
  // 29-bit one with the same number.
  f.extended = idText.size() > 3;
  const auto id = platform::parseDigits(idText, 16);
  if (!id) return fail(error, "identifier is not hexadecimal");
  f.id = static_cast<uint32_t>(*id);
  // For example, "800#" fails here, while "0800#" is accepted as a 29-bit frame.
  if (!f.extended && f.id > 0x7FF) return fail(error, "11-bit identifier above 7FF");
  if (f.extended && f.id > 0x1FFFFFFF) return fail(error, "29-bit identifier above 1FFFFFFF");

  if (!dataText.empty() && (dataText[0] == 'R' || dataText[0] == 'r')) {
    f.remote = true;
    dataText.remove_prefix(1);
    // After the 'R' there may be nothing or one digit from 0 to 8: "123#R" gives length 0 and
    // "123#R4" length 4, while "123#R9" and "123#R10" fail.
    if (dataText.size() > 1 || (dataText.size() == 1 && (dataText[0] < '0' || dataText[0] > '8')))
      return fail(error, "remote frame length must be one digit 0 to 8");
    f.len = dataText.empty() ? 0 : static_cast<uint8_t>(dataText[0] - '0');
  } else {
    size_t i = 0;
    while (i < dataText.size()) {
      // Dots may stand between bytes anywhere, so "11.22" and "1122" parse alike; a dot inside a
      // byte, as in "1.122", fails at the next check.
      if (dataText[i] == '.') {
        ++i;
        continue;
      }
      if (i + 1 >= dataText.size() || dataText[i + 1] == '.')
        return fail(error, "data must be whole bytes of two hex digits");
      const auto byte = platform::parseDigits(dataText.substr(i, 2), 16);
      if (!byte) return fail(error, "data is not hexadecimal");
      // The ninth byte is refused here, before it would be written past data[7].
      if (f.len == 8) return fail(error, "more than 8 data bytes");
      f.data[f.len++] = static_cast<uint8_t>(*byte);
      i += 2;
    }
  }
  frame = f;
  return true;
}

std::string formatFrame(const sim::BusFrame& frame) {
  char buf[48];
  int n = frame.extended ? std::snprintf(buf, sizeof buf, "%08X#", frame.id)
                         : std::snprintf(buf, sizeof buf, "%03X#", frame.id);
  std::string out(buf, static_cast<size_t>(n));
  if (frame.remote) {
    out += 'R';
    // A remote frame of length 0 prints as a bare "R", which parseFrame reads back as length 0.
    if (frame.len) out += static_cast<char>('0' + frame.len);
    return out;
  }
  // The i < 8 bound keeps the output within data even when len is larger.
  for (unsigned i = 0; i < frame.len && i < 8; ++i) {
    std::snprintf(buf, sizeof buf, "%02X", frame.data[i]);
    out += buf;
  }
  return out;
}

}  // namespace canbus
