// The card's control socket: lets a test in any process order faults from the card's firmware
// while a driver uses the card. Protocol: simulation/card_control.h.
#pragma once
#include <filesystem>
#include <string>
#include <thread>

#include "platform/unique_fd.h"

namespace sim::card {

class Firmware;

class ControlServer {
 public:
  // Throws std::runtime_error when the socket cannot be made, or another live card owns it.
  ControlServer(std::filesystem::path socketPath, Firmware& firmware);
  ~ControlServer();
  ControlServer(const ControlServer&) = delete;
  ControlServer& operator=(const ControlServer&) = delete;

 private:
  void serve();
  std::string execute(const std::string& line);

  std::filesystem::path path_;
  Firmware& firmware_;
  platform::UniqueFd listener_;
  platform::UniqueFd stopRead_, stopWrite_;
  std::thread thread_;
};

}  // namespace sim::card
