// tq500drv: the card driver hosted over simulated cards. Runs until SIGINT or SIGTERM, then stops
// every card (handles closed, hardware released) and removes its endpoints.
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <stdexcept>
#include <vector>

#include "card-driver/driver.h"
#include "card-driver/host/host_options.h"
#include "card-driver/host/instance_lock.h"
#include "tq500_ioctl.h"
#include "platform/guid.h"
#include "kernel-framework/pnp_device.h"
#include "platform/runtime_dir.h"

namespace {

GUID setupClassGuid() {
  return platform::guidFrom(tq500::GUID_DEVINTERFACE_TQ500);
}

// The pnp pointer stays null for a card whose device could not be added.
struct Card {
  sim::CardConfig config;
  std::unique_ptr<sim::PciDevice> hardware;
  std::unique_ptr<kmdf::PnpDevice> pnp;
};

}  // namespace

int main(int argc, char** argv) {
  tq500drv::HostOptions options;
  try {
    // Bad arguments exit with 2; later failures exit with 1.
    options = tq500drv::parseHostOptions(std::vector<std::string>(argv + 1, argv + argc));
  } catch (const std::invalid_argument& e) {
    std::fprintf(stderr, "tq500drv: %s\nTry 'tq500drv --help'.\n", e.what());
    return 2;
  }
  if (options.help) {
    std::fputs(tq500drv::usageText().c_str(), stdout);
    return 0;
  }
  if (options.version) {
    std::printf("tq500drv (TQ500 CAN software set) %s\n", TQ500_VERSION);
    return 0;
  }
  // Set before the runtime directory is resolved at 701, which reads this variable.
  if (options.runtimeDir) setenv("TQ500_RUNTIME_DIR", options.runtimeDir->c_str(), 1);

  // Every thread started from here on inherits the blocked signals; main collects them.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  // Blocked before any thread exists, so the signals reach only the sigwait below and never end
  // the process in the middle of work.
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

  std::string runtime;
  // Held until main returns, so a second host in the same directory fails at emplace.
  std::optional<tq500drv::InstanceLock> instance;
  try {
    runtime = platform::runtimeDir().string();
    instance.emplace(runtime);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "tq500drv: %s\n", e.what());
    return 1;
  }

  kmdf::DriverObject driverObject;
  NTSTATUS status = DriverEntry(&driverObject, "\\Registry\\Machine\\System\\CurrentControlSet\\Services\\tq500drv");
  if (!NT_SUCCESS(status)) {
    std::fprintf(stderr, "tq500drv: driver entry failed (0x%08X)\n", static_cast<unsigned>(status));
    return 1;
  }

  std::vector<Card> cards;
  try {
    for (const auto& config : options.cards) {
      // Every simulated card is created before any device, and a throw for any of them ends the
      // host with 1.
      Card card{config, sim::createSimulatedCard(config), nullptr};
      cards.push_back(std::move(card));
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "tq500drv: impossible card: %s\n", e.what());
    return 1;
  }

  const GUID setupClass = setupClassGuid();
  for (size_t i = 0; i < cards.size(); ++i) {
    Card& card = cards[i];
    // Each card's index doubles as its device number, matching the "card N" messages.
    card.pnp = std::make_unique<kmdf::PnpDevice>(driverObject, *card.hardware, static_cast<unsigned>(i), setupClass);
    status = card.pnp->add();
    if (!NT_SUCCESS(status)) {
      std::fprintf(stderr, "tq500drv: card %zu (%s): device creation failed (0x%08X)\n", i,
                   tq500drv::describeCard(card.config).c_str(), static_cast<unsigned>(status));
      // A card that fails to be added is skipped, and the other cards still start.
      card.pnp.reset();
      continue;
    }
    try {
      // A thrown error from publishing an endpoint ends the host; a failing status keeps the
      // device, which then refuses opens.
      status = card.pnp->start();
    } catch (const std::exception& e) {
      std::fprintf(stderr, "tq500drv: card %zu: cannot publish its endpoint: %s\n", i, e.what());
      return 1;
    }
    if (NT_SUCCESS(status))
      std::printf("card %zu: %s, ready\n", i, tq500drv::describeCard(card.config).c_str());
    else
      std::printf("card %zu: %s, preparation failed (0x%08X); it refuses every open\n", i,
                  tq500drv::describeCard(card.config).c_str(), static_cast<unsigned>(status));
  }
  std::printf("tq500drv: %zu card(s) published in %s; stop with Ctrl+C\n", cards.size(), runtime.c_str());
  std::fflush(stdout);

  int signal = 0;
  // Waits for SIGINT or SIGTERM, whichever comes first.
  sigwait(&stopSignals, &signal);

  // Devices are torn down in reverse order of creation, before the hardware goes away and before
  // the driver unloads.
  for (auto it = cards.rbegin(); it != cards.rend(); ++it) it->pnp.reset();
  cards.clear();
  driverObject.unload();
  return 0;
}
