/*
 * Turns the host's command-line words into HostOptions. parseHostOptions puts a program name in
 * front of a copy of the words and scans them with getopt_long, gathering card specs as it goes.
 * Those specs are parsed with parseCardSpec only after the scan, so a --bus given after --card
 * still sets the default bus of those cards. Cards sharing a switch number are refused, and when
 * no --card is given the four defaultCards are used. Every user error is thrown as
 * std::invalid_argument with text ready to print.
 */
#include "card-driver/host/host_options.h"

#include <getopt.h>

#include <cstdio>
#include <stdexcept>

#include "platform/number_text.h"
#include "simulation/bus_memory.h"

namespace tq500drv {

namespace {

// Empty parts are kept: "a::b" gives "a", "" and "b", and "" gives a single empty part; when no
// separator follows, substr takes the rest of the text.
std::vector<std::string> split(const std::string& text, char sep) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (;;) {
    size_t pos = text.find(sep, start);
    parts.push_back(text.substr(start, pos - start));
    if (pos == std::string::npos) return parts;
    start = pos + 1;
  }
}

// Decimal or 0x hexadecimal, at most max.
unsigned long parseNumber(const std::string& text, unsigned long max, const std::string& what) {
  if (text.empty()) throw std::invalid_argument("missing " + what);
  // An empty optional from the platform parser means the text is malformed or above max, and this
  // is reported as "bad".
  const auto value = platform::parseNumber(text, 0, max);
  if (!value) throw std::invalid_argument("bad " + what + " '" + text + "'");
  return static_cast<unsigned long>(*value);
}

// Bus names are checked here so that a bad one is refused before any card exists.
void checkBusName(const std::string& bus) {
  if (!sim::isValidBusName(bus))
    throw std::invalid_argument("bad bus name '" + bus + "' (1 to 64 of A-Z a-z 0-9 _ . -, not starting with '-')");
}

std::string upper(std::string s) {
  // Each character is cast to unsigned char before toupper, so bytes above 0x7F are never passed
  // as negative values.
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

const char* bridgeName(sim::BridgeKind k) {
  switch (k) {
    case sim::BridgeKind::Direct9030: return "9030";
    case sim::BridgeKind::Direct9050: return "9050";
    case sim::BridgeKind::Strided: return "strided";
  }
  // Reached only for a value outside the enumerators.
  return "?";
}

const char* modelName(sim::CardModel m) {
  switch (m) {
    case sim::CardModel::TQ500: return "TQ500";
    case sim::CardModel::WZL500: return "WZL500";
    case sim::CardModel::HRB500: return "HRB500";
  }
  return "?";
}

}  // namespace

sim::CardConfig parseCardSpec(const std::string& spec, const std::string& bus) {
  auto parts = split(spec, ':');
  // At least kind and switch are required: "strided" alone is refused, "strided:1" is accepted.
  if (parts.size() < 2) throw std::invalid_argument("card '" + spec + "': expected KIND:SWITCH[:MODEL][:key=value]");
  sim::CardConfig card;
  card.bus = bus;
  const std::string kind = upper(parts[0]);
  // Kind names are matched case-insensitively, and "direct" is a second name for the 9030 bridge.
  if (kind == "9030" || kind == "DIRECT")
    card.bridge = sim::BridgeKind::Direct9030;
  else if (kind == "9050")
    card.bridge = sim::BridgeKind::Direct9050;
  else if (kind == "STRIDED")
    card.bridge = sim::BridgeKind::Strided;
  else
    throw std::invalid_argument("card '" + spec + "': unknown kind '" + parts[0] + "' (9030, 9050 or strided)");
  // For example "9050:12" gives switch 12, and "9050:16" throws.
  card.switchNo = static_cast<uint8_t>(parseNumber(parts[1], 15, "switch number (0 to 15) in card '" + spec + "'"));
  for (size_t i = 2; i < parts.size(); ++i) {
    const std::string& p = parts[i];
    auto eq = p.find('=');
    // A part without '=' names a model, and a later model replaces an earlier one. Key names,
    // unlike kinds and models, are matched case-sensitively.
    if (eq == std::string::npos) {
      const std::string model = upper(p);
      if (model == "TQ500")
        card.model = sim::CardModel::TQ500;
      else if (model == "WZL500")
        card.model = sim::CardModel::WZL500;
      else if (model == "HRB500")
        card.model = sim::CardModel::HRB500;
      else
        throw std::invalid_argument("card '" + spec + "': unknown model '" + p + "' (TQ500, WZL500 or HRB500)");
      continue;
    }
    const std::string key = p.substr(0, eq);
    const std::string value = p.substr(eq + 1);
    const std::string what = key + " in card '" + spec + "'";
    // Each PCI ID is limited to 0xFFFF: "subsys=0xC101" is accepted, "subsys=0x10000" throws.
    if (key == "subsys")
      card.subDeviceId = static_cast<uint16_t>(parseNumber(value, 0xFFFF, what));
    else if (key == "subvendor")
      card.subVendorId = static_cast<uint16_t>(parseNumber(value, 0xFFFF, what));
    else if (key == "device")
      card.deviceId = static_cast<uint16_t>(parseNumber(value, 0xFFFF, what));
    else if (key == "vendor")
      card.vendorId = static_cast<uint16_t>(parseNumber(value, 0xFFFF, what));
    else if (key == "bus") {
      // A per-card bus goes through the same name check as --bus and overrides the default bus for
      // this card only.
      checkBusName(value);
      card.bus = value;
    }
    else
      throw std::invalid_argument("card '" + spec + "': unknown key '" + key + "'");
  }
  return card;
}

std::vector<sim::CardConfig> defaultCards(const std::string& bus) {
  std::vector<sim::CardConfig> cards;
  // Each default card uses the given bus; their switches 0 to 3 are distinct, so they pass the
  // duplicate check by construction.
  auto add = [&](sim::BridgeKind kind, uint8_t sw, sim::CardModel model) {
    sim::CardConfig c;
    c.bridge = kind;
    c.switchNo = sw;
    c.model = model;
    c.bus = bus;
    cards.push_back(c);
  };
  add(sim::BridgeKind::Direct9030, 0, sim::CardModel::TQ500);
  add(sim::BridgeKind::Strided, 1, sim::CardModel::TQ500);
  add(sim::BridgeKind::Direct9050, 2, sim::CardModel::WZL500);
  add(sim::BridgeKind::Strided, 3, sim::CardModel::HRB500);
  return cards;
}

HostOptions parseHostOptions(const std::vector<std::string>& args) {
  // Long-option codes start at 256 so they never collide with the 'h' or ':' that getopt_long also
  // returns.
  enum { kRuntimeDir = 256, kBus, kCard, kVersion };
  const option longOptions[] = {{"runtime-dir", required_argument, nullptr, kRuntimeDir},
                                {"bus", required_argument, nullptr, kBus},
                                {"card", required_argument, nullptr, kCard},
                                {"help", no_argument, nullptr, 'h'},
                                {"version", no_argument, nullptr, kVersion},
                                {nullptr, 0, nullptr, 0}};
  // The argv pointers point into storage, so storage must outlive the scan; getopt skips the first
  // word, hence the program name.
  std::vector<std::string> storage{"tq500drv"};
  storage.insert(storage.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : storage) argv.push_back(a.data());
  argv.push_back(nullptr);

  HostOptions options;
  std::vector<std::string> specs;
  // opterr = 0 silences getopt's own messages, and the leading ':' in the optstring makes a
  // missing value return ':' rather than '?'.
  opterr = 0;
  optind = 0;  // a fresh scan on every call
  int c;
  while ((c = getopt_long(static_cast<int>(storage.size()), argv.data(), ":h", longOptions, nullptr)) != -1) {
    // The word just consumed, used only to name the option in an error message.
    const std::string given = argv[optind - 1];
    const std::string value = optarg ? optarg : "";
    switch (c) {
      case 'h': options.help = true; break;
      case kVersion: options.version = true; break;
      case kRuntimeDir:
        if (value.empty()) throw std::invalid_argument("option --runtime-dir needs a value");
        options.runtimeDir = value;
        break;
      case kBus:
        checkBusName(value);
        options.bus = value;
        break;
      case kCard: specs.push_back(value); break;
      case ':': throw std::invalid_argument("option '" + given + "' needs a value");
      default:
        // For a long option, optopt is nonzero when a known no-value option was given a value (as
        // in "--help=x") and 0 when the name is unknown.
        if (given.starts_with("--"))
          throw std::invalid_argument(optopt ? "option '" + given + "' takes no value"
                                             : "unknown option '" + given + "'");
        throw std::invalid_argument(std::string("unknown option '-") + static_cast<char>(optopt) + "'");
    }
  }
  // Any word left after the options, such as a bare "foo", is refused.
  if (optind < static_cast<int>(storage.size()))
    throw std::invalid_argument(std::string("unexpected argument '") + argv[optind] +
                                "' (tq500drv takes options only)");
  for (const auto& s : specs) options.cards.push_back(parseCardSpec(s, options.bus));
  // Pairwise check across all cards, regardless of their buses: "9030:1" and "strided:1" clash.
  for (size_t i = 0; i < options.cards.size(); ++i)
    for (size_t j = 0; j < i; ++j)
      if (options.cards[i].switchNo == options.cards[j].switchNo)
        throw std::invalid_argument("two cards with switch number " + std::to_string(options.cards[i].switchNo));
  // Defaults apply only when no --card was given at all.
  if (options.cards.empty()) options.cards = defaultCards(options.bus);
  return options;
}

std::string usageText() {
  return "Usage: tq500drv [--runtime-dir DIR] [--bus NAME] [--card SPEC]...\n"
         "Runs the card driver over simulated cards until SIGINT or SIGTERM, publishing one\n"
         "device endpoint per card.\n"
         "\n"
         "Options:\n"
         "  --runtime-dir DIR   runtime directory (default: $TQ500_RUNTIME_DIR, $XDG_RUNTIME_DIR/tq500\n"
         "                      or /tmp/tq500-<uid>)\n"
         "  --bus NAME          virtual CAN bus of the cards (default: can0)\n"
         "  --card SPEC         a card; repeat for more. SPEC is KIND:SWITCH[:MODEL][:key=value...]\n"
         "                      KIND    9030, 9050 (direct bridge) or strided\n"
         "                      SWITCH  switch number 0 to 15, one per card\n"
         "                      MODEL   TQ500 (default), WZL500 or HRB500\n"
         "                      keys    subsys, subvendor, device, vendor (PCI IDs, e.g. subsys=0xC101),\n"
         "                              bus (this card's bus)\n"
         "  -h, --help          this text\n"
         "      --version       the version\n"
         "\n"
         "Without --card: a TQ500 on each bridge kind (9030 switch 0, strided switch 1),\n"
         "a WZL500 (9050 switch 2) and an HRB500 (strided switch 3).\n";
}

std::string describeCard(const sim::CardConfig& card) {
  std::string text = std::string(modelName(card.model)) + " on a " + bridgeName(card.bridge) +
                     " bridge, switch " + std::to_string(card.switchNo) + ", bus " + card.bus;
  char ids[64];
  // IDs are appended when either is nonzero, so a card with only a subsystem id set also prints
  // "device 0x0000".
  if (card.deviceId || card.subDeviceId) {
    std::snprintf(ids, sizeof ids, " (device 0x%04X, subsystem 0x%04X)", card.deviceId, card.subDeviceId);
    text += ids;
  }
  return text;
}

}  // namespace tq500drv
