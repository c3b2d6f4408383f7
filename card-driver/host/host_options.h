// Command line of the driver host: runtime directory, default bus and the cards to run.
#pragma once
#include <optional>
#include <string>
#include <vector>

#include "simulation/sim_card.h"

namespace tq500drv {

struct HostOptions {
  std::optional<std::string> runtimeDir;
  std::string bus = "can0";
  std::vector<sim::CardConfig> cards;  // empty: the default set
  bool help = false;
  bool version = false;
};

// Throws std::invalid_argument with a message for the user.
HostOptions parseHostOptions(const std::vector<std::string>& args);
// "KIND:SWITCH[:MODEL][:key=value...]" -> card; throws std::invalid_argument.
sim::CardConfig parseCardSpec(const std::string& spec, const std::string& bus);
std::vector<sim::CardConfig> defaultCards(const std::string& bus);
std::string usageText();
std::string describeCard(const sim::CardConfig& card);

}  // namespace tq500drv
