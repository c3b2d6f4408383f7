/*
 * Turns a board-setting text into the list of simulated plain boards, each a model code with one
 * bus name per port. The text comes from the TQ500_VARNKBX_BOARDS environment variable, otherwise
 * from varnkbx.conf in the runtime directory, and with neither there is one two-port C200 board on
 * the default bus. Pieces end at a newline or semicolon, and '#' starts a comment. In each piece
 * the first token is the model code and the rest are bus names for ports 1, 2 and so on. Refused
 * pieces are skipped with a note, which loadBoardSet sends to debug output.
 */
#include "simulation/varnkbx/board_set.h"

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "platform/debug_output.h"
#include "platform/number_text.h"
#include "platform/runtime_dir.h"
#include "simulation/bus_memory.h"
#include "simulation/virtual_bus.h"

namespace varnkbx {

namespace {

struct PlainModel {
  uint16_t code;
  unsigned ports;
};

// Codes missing from this table get 0 from plainModelPorts, which parseBoardSet treats as an
// unknown model.
constexpr PlainModel kPlainModels[] = {
    {0xC100, 1}, {0xC110, 1}, {0xC150, 1}, {0xC180, 1}, {0xC200, 2}, {0xC210, 2}, {0xC250, 2},
    {0xC280, 2}, {0xC400, 4}, {0xC410, 4}, {0xC450, 4}, {0xC480, 4}, {0xC810, 8},
};

// One to four hex digits, with or without 0x.
bool parseModelCode(std::string_view t, uint16_t& code) {
  // The prefix is removed only when something follows it, so "0xC200" becomes C200 and a
  // five-digit code is refused.
  if (t.size() > 2 && t[0] == '0' && (t[1] == 'x' || t[1] == 'X')) t.remove_prefix(2);
  if (t.size() > 4) return false;
  const auto v = platform::parseDigits(t, 16);
  if (!v) return false;
  code = static_cast<uint16_t>(*v);
  return true;
}

std::vector<std::string> splitTokens(std::string_view line) {
  std::vector<std::string> tokens;
  std::string cur;
  for (char c : line) {
    // Runs of separators yield no empty tokens, so "C200, can0,,can1" gives three tokens.
    if (c == ' ' || c == '\t' || c == ',' || c == '\r') {
      if (!cur.empty()) tokens.push_back(std::move(cur));
      cur.clear();
    } else {
      cur += c;
    }
  }
  if (!cur.empty()) tokens.push_back(std::move(cur));
  return tokens;
}

}  // namespace

unsigned plainModelPorts(uint16_t modelCode) {
  for (const auto& m : kPlainModels)
    if (m.code == modelCode) return m.ports;
  return 0;
}

std::vector<BoardSpec> parseBoardSet(std::string_view text, std::vector<std::string>* notes) {
  std::vector<BoardSpec> boards;
  auto note = [&](unsigned lineNo, const std::string& what) {
    if (notes) notes->push_back("varnkbx: board setting line " + std::to_string(lineNo) + ": " + what);
  };
  unsigned lineNo = 0;
  size_t pos = 0;
  // The <= lets a last piece with no trailing separator, or empty text, be read once; pos then
  // passes the end and the loop stops.
  while (pos <= text.size()) {
    size_t end = text.find_first_of(";\n", pos);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(pos, end - pos);
    pos = end + 1;
    ++lineNo;
    if (const auto hash = line.find('#'); hash != std::string_view::npos) line = line.substr(0, hash);
    auto tokens = splitTokens(line);
    if (tokens.empty()) continue;

    BoardSpec spec;
    if (!parseModelCode(tokens[0], spec.modelCode)) {
      note(lineNo, "\"" + tokens[0] + "\" is not a model code");
      continue;
    }
    const size_t named = tokens.size() - 1;
    size_t ports = plainModelPorts(spec.modelCode);
    // An unknown model takes its port count from the buses named, up to kMaxPlainPorts, or one
    // port when none are named: "ABCD a b c" has three.
    if (ports == 0 && named > kMaxPlainPorts) {
      note(lineNo, "more buses than a board has ports (" + std::to_string(kMaxPlainPorts) + ")");
      continue;
    }
    if (ports == 0) ports = named > 0 ? named : 1;
    // A known model pads missing names with the default bus, but more names than ports drop the
    // piece: "C100 a b" is refused.
    if (named > ports) {
      note(lineNo, "more buses than the model has ports");
      continue;
    }
    bool ok = true;
    // Every bad name gets its own note before the piece is dropped.
    for (size_t i = 1; i < tokens.size(); ++i) {
      if (!sim::isValidBusName(tokens[i])) {
        note(lineNo, "\"" + tokens[i] + "\" is not a bus name");
        ok = false;
      }
    }
    if (!ok) continue;
    // At the limit, reading stops, so no later piece is read or noted.
    if (boards.size() == kMaxBoards) {
      note(lineNo, "more than 255 boards");
      break;
    }
    spec.portBuses.assign(tokens.begin() + 1, tokens.end());
    spec.portBuses.resize(ports, sim::kDefaultBus);
    boards.push_back(std::move(spec));
  }
  return boards;
}

std::vector<BoardSpec> loadBoardSet() {
  std::string text;
  if (const char* env = std::getenv("TQ500_VARNKBX_BOARDS")) {
    text = env;
  } else {
    std::ifstream file;
    // A failure to find the runtime directory is treated like a missing file.
    try {
      file.open(platform::runtimeDir() / "varnkbx.conf");
    } catch (const std::exception&) {
    }
    if (!file.is_open()) return {BoardSpec{0xC200, {sim::kDefaultBus, sim::kDefaultBus}}};
    std::stringstream ss;
    ss << file.rdbuf();
    text = ss.str();
  }
  std::vector<std::string> notes;
  // Unlike a missing file, a text that yields no valid piece gives an empty board list.
  auto boards = parseBoardSet(text, &notes);
  for (const auto& n : notes) platform::outputDebugString(n);
  return boards;
}

}  // namespace varnkbx
