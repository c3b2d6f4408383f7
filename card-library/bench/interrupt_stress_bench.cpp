// Figures of the cards' interrupts under stress, through the card library, the driver host tq500drv
// and simulated cards, with a monitor window in this process that takes the cards' debug texts.
// Prints figures; not a pass/fail test.
//
//   stress    four processes, each holding a card of its own (both bridge kinds), each sending 25
//             "echo" user commands 20 ms apart and then TQ500_HardwareReset and TQ500_Init, three
//             rounds, while busy loops load every core; a run fails when any call gives other
//             than 0 (an interrupt left untaken shows as 23)
//   sequence  one process on card 0 (9030 bridge) or card 1 (strided): TQ500_SendCmd "status"
//             followed at once by TQ500_SendMsg, TQ500_Check186Mode, TQ500_AddCyclicTxMsg or the
//             same TQ500_SendCmd again, a fresh driver host for each follow-up and bridge
//
// Figures: runs and failed runs, commands, debug texts delivered to the window and missing (sent
// by the card for a command, never shown), calls that gave 23 and other failures, the load
// average. Every run starts its own tq500drv from the directory of this program in a fresh
// runtime directory.
//
// Usage: interrupt_stress_bench [--mode stress|sequence|both] [--runs R] [--tries T] [--busy N]
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "bench_processes.h"
#include "card-library/tests/follow_up_calls.h"
#include "card-library/tests/monitor_window.h"
#include "platform/tests/support/forked_child.h"
#include "process_figures.h"
#include "tq500.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using bench::awaitState;
using bench::SharedRecord;

constexpr int kClients = 4;
constexpr int kCommandsPerRound = 25;
constexpr int kRounds = 3;
constexpr auto kCommandGap = std::chrono::milliseconds(20);

struct Options {
  bool stress = true, sequence = true;
  int runs = 10;
  int tries = 150;
  int busy = -1;  // -1: two per core
};

const char* kUsage =
    "usage: interrupt_stress_bench [--mode stress|sequence|both] [--runs R] [--tries T] [--busy N]\n"
    "  --mode   what to run (default both)\n"
    "  --runs   stress runs (default 10)\n"
    "  --tries  sequence: user command and follow-up pairs per follow-up and bridge (default 150)\n"
    "  --busy   busy loops beside the runs (default two per core)\n";

bool parse(int argc, char** argv, Options& o) {
  for (int i = 1; i < argc; ++i) {
    const std::string key = argv[i];
    if (i + 1 >= argc) return false;
    const std::string value = argv[++i];
    if (key == "--mode") {
      o.stress = value == "stress" || value == "both";
      o.sequence = value == "sequence" || value == "both";
      if (!o.stress && !o.sequence) return false;
    } else if (key == "--runs") {
      o.runs = std::atoi(value.c_str());
      if (o.runs < 1) return false;
    } else if (key == "--tries") {
      o.tries = std::atoi(value.c_str());
      if (o.tries < 1) return false;
    } else if (key == "--busy") {
      o.busy = std::atoi(value.c_str());
      if (o.busy < 0) return false;
    } else {
      return false;
    }
  }
  return true;
}

// ---- what a client reports ----

struct Tally {
  std::atomic<int> state{bench::kStarting};
  std::atomic<bool> go{false};
  std::atomic<bool> mayClose{false};  // set once the window has had the texts, or waited long enough
  int commands = 0;       // user commands the card took (result 0)
  int calls = 0;
  int result23 = 0;
  int otherFailures = 0;
  char firstFailure[64] = {};
};

void count(Tally& t, const char* what, uint16_t result) {
  ++t.calls;
  if (result == 0) return;
  (result == 23 ? t.result23 : t.otherFailures)++;
  if (!t.firstFailure[0]) std::snprintf(t.firstFailure, sizeof t.firstFailure, "%s gave %u", what, unsigned{result});
}

// A user command is counted as a call, and as a command the card took when it gave 0.
void countUserCommand(Tally& t, const char* what, uint16_t result) {
  count(t, what, result);
  if (result == 0) ++t.commands;
}

// The board stays held until the texts of its commands have had their time to reach the window:
// after a close the driver keeps them, and they would count as missing.
int closeAndFinish(Tally& t, uint8_t board) {
  t.state.store(bench::kReady, std::memory_order_release);
  while (!t.mayClose.load(std::memory_order_acquire)) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  count(t, "TQ500_CloseBoard", TQ500_CloseBoard(board));
  t.state.store(bench::kFinished, std::memory_order_release);
  return 0;
}

bool waitForGo(const Tally& t) {
  const auto end = Clock::now() + std::chrono::seconds(15);
  while (!t.go.load(std::memory_order_acquire))
    if (Clock::now() > end) return false;
    else std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return true;
}

// The texts the window got, without their NULs.
std::vector<std::string> textsShown(const tq500test::MonitorWindow& window) {
  std::vector<std::string> texts;
  for (const tq500test::CopyDataMessage& m : window.messages())
    if (!m.bytes.empty()) texts.emplace_back(m.bytes.begin(), m.bytes.end() - 1);
  return texts;
}

// Once the clients have sent everything: until the window has had the texts of their commands
// (`missing` counts those it has not), or nothing new for a second (at most ten seconds); then the
// clients may close their boards. False when a client did not finish.
template <size_t N, class Missing>
bool closeWhenShown(const tq500test::MonitorWindow& window, Missing missing, SharedRecord<Tally> (&tallies)[N],
                    double limitSeconds) {
  bool finished = true;
  for (auto& t : tallies) finished = awaitState(t->state, bench::kReady, limitSeconds) && finished;
  const auto end = Clock::now() + std::chrono::seconds(10);
  size_t seen = window.messages().size();
  while (Clock::now() < end && missing() > 0 && window.waitForMessages(seen + 1, 1000))
    seen = window.messages().size();
  for (auto& t : tallies) t->mayClose.store(true, std::memory_order_release);
  for (auto& t : tallies) finished = awaitState(t->state, bench::kFinished, 30) && finished;
  return finished;
}

// Busy loops on every core for the life of the object.
class BusyLoops {
 public:
  explicit BusyLoops(int n) {
    for (int i = 0; i < n; ++i)
      loops_.push_back(std::make_unique<testsupport::Child>([] {
        volatile unsigned long spin = 0;
        for (;;) spin = spin + 1;
        return 0;
      }));
  }

 private:
  std::vector<std::unique_ptr<testsupport::Child>> loops_;
};

struct Totals {
  int runs = 0, failedRuns = 0, brokenRuns = 0;
  long commands = 0, delivered = 0, missing = 0, calls = 0, result23 = 0, otherFailures = 0;

  // One run's figures from its clients' tallies.
  void addClient(const Tally& t) {
    commands += t.commands;
    calls += t.calls;
    result23 += t.result23;
    otherFailures += t.otherFailures;
  }
  void endRun(bool finished) {
    runs = 1;
    brokenRuns = finished ? 0 : 1;
    failedRuns = (result23 + otherFailures > 0 || !finished) ? 1 : 0;
  }
  Totals& operator+=(const Totals& r) {
    runs += r.runs;
    failedRuns += r.failedRuns;
    brokenRuns += r.brokenRuns;
    commands += r.commands;
    delivered += r.delivered;
    missing += r.missing;
    calls += r.calls;
    result23 += r.result23;
    otherFailures += r.otherFailures;
    return *this;
  }
};

void printTotals(const char* what, const Totals& t) {
  std::printf("%s: %d runs, %d failed (%d did not finish); %ld commands, %ld texts delivered, %ld missing; "
              "%ld calls, %ld gave 23, %ld other failures; load average %s\n",
              what, t.runs, t.failedRuns, t.brokenRuns, t.commands, t.delivered, t.missing, t.calls, t.result23,
              t.otherFailures, bench::loadAverage().c_str());
  std::fflush(stdout);
}

// ---- stress ----

std::string echoText(int card, int round, int n) {
  return "card " + std::to_string(card) + " round " + std::to_string(round) + " command " + std::to_string(n);
}

int stressClient(Tally& t, uint8_t card) {
  if (!waitForGo(t)) return 1;
  count(t, "TQ500_ActiveBoard", TQ500_ActiveBoard(card));
  count(t, "TQ500_Init", TQ500_Init(card, 1));
  for (int round = 0; round < kRounds; ++round) {
    for (int n = 0; n < kCommandsPerRound; ++n) {
      const std::string command = "echo " + echoText(card, round, n);
      countUserCommand(t, "TQ500_SendCmd",
                       TQ500_SendCmd(card, 1, reinterpret_cast<const uint8_t*>(command.data()), uint16_t(command.size())));
      std::this_thread::sleep_for(kCommandGap);
    }
    count(t, "TQ500_HardwareReset", TQ500_HardwareReset(card, 1));
    count(t, "TQ500_Init", TQ500_Init(card, 1));
  }
  return closeAndFinish(t, card);
}

void stressFigure(const fs::path& bin, const Options& o) {
  std::printf("\nstress: %d processes, one card each (9030, strided, 9050, strided), %d rounds of %d \"echo\" "
              "commands %lld ms apart, then TQ500_HardwareReset and TQ500_Init\n",
              kClients, kRounds, kCommandsPerRound, static_cast<long long>(kCommandGap.count()));
  std::fflush(stdout);  // before the forks, which would print it again
  Totals total;
  for (int run = 1; run <= o.runs; ++run) {
    bench::DriverRun driver(bin, {"--card", "9030:0", "--card", "strided:1", "--card", "9050:2", "--card", "strided:3"},
                            kClients);
    if (!driver.up) {
      std::printf("  run %d: the driver host did not come up\n", run);
      continue;
    }
    SharedRecord<Tally> tallies[kClients];
    std::vector<std::unique_ptr<testsupport::Child>> clients;
    for (int c = 0; c < kClients; ++c)
      clients.push_back(std::make_unique<testsupport::Child>([&tallies, c] { return stressClient(*tallies[c], uint8_t(c)); }));
    tq500test::MonitorWindow window;  // after the forks: the clients are forked from one thread
    for (auto& t : tallies) t->go.store(true, std::memory_order_release);
    // The echo texts of the commands the cards took, delivered and missing.
    const auto delivery = [&window, &tallies] {
      const std::vector<std::string> shown = textsShown(window);
      const std::set<std::string> shownSet(shown.begin(), shown.end());
      long delivered = 0;
      for (int c = 0; c < kClients; ++c)
        for (int round = 0; round < kRounds; ++round)
          for (int n = 0; n < kCommandsPerRound; ++n) delivered += long(shownSet.count(echoText(c, round, n) + "\r\n"));
      long commands = 0;
      for (auto& t : tallies) commands += t->commands;
      return std::make_pair(delivered, commands - delivered);
    };
    const bool finished = closeWhenShown(window, [&] { return delivery().second; }, tallies, 120);
    for (auto& c : clients) c->wait();

    Totals r;
    std::tie(r.delivered, r.missing) = delivery();
    std::string failures;
    for (int c = 0; c < kClients; ++c) {
      const Tally& t = *tallies[c];
      r.addClient(t);
      if (t.firstFailure[0]) failures += std::string(failures.empty() ? "" : "; ") + "card " + std::to_string(c) + ": " + t.firstFailure;
    }
    r.endRun(finished);
    std::printf("  run %d: %s  commands %ld  texts delivered %ld  missing %ld  calls %ld  gave 23: %ld  other: %ld%s%s  "
                "(load %s)\n",
                run, r.failedRuns ? "FAILED" : "ok", r.commands, r.delivered, r.missing, r.calls, r.result23,
                r.otherFailures, failures.empty() ? "" : "  first: ", failures.c_str(), bench::loadAverage().c_str());
    std::fflush(stdout);
    total += r;
  }
  printTotals("stress", total);
}

// ---- sequence ----

const char kStatusTextStart[] = "firmware mode, ";  // how the card's reply to "status" begins

int sequenceClient(Tally& t, uint8_t board, const tq500test::FollowUpCall& followUp, int tries) {
  if (!waitForGo(t)) return 1;
  count(t, "TQ500_ActiveBoard", TQ500_ActiveBoard(board));
  count(t, "TQ500_Init", TQ500_Init(board, 1));
  PortConfig config{0, 0xFFFFFFFF, 4, 0, 0};
  count(t, "TQ500_Config", TQ500_Config(board, 1, &config));
  for (int i = 0; i < tries; ++i) {
    countUserCommand(t, "TQ500_SendCmd", tq500test::SendStatusCommand(board));
    if (followUp.userCommand)
      countUserCommand(t, followUp.name, followUp.call(board));
    else
      count(t, followUp.name, followUp.call(board));
  }
  return closeAndFinish(t, board);
}

void sequenceFigure(const fs::path& bin, const Options& o) {
  std::printf("\nsequence: TQ500_SendCmd \"status\" followed at once by the call named, %d times, a fresh "
              "driver host each\n",
              o.tries);
  std::fflush(stdout);
  Totals total;
  for (uint8_t board : {0, 1}) {
    for (const tq500test::FollowUpCall& followUp : tq500test::kFollowUpCalls) {
      bench::DriverRun driver(bin, {}, 4);
      if (!driver.up) {
        std::printf("  %s: the driver host did not come up\n", followUp.name);
        continue;
      }
      SharedRecord<Tally> tally[1];
      testsupport::Child client([&] { return sequenceClient(*tally[0], board, followUp, o.tries); });
      tq500test::MonitorWindow window;
      tally[0]->go.store(true, std::memory_order_release);
      const auto delivered = [&window] {
        long n = 0;
        for (const std::string& text : textsShown(window)) n += text.rfind(kStatusTextStart, 0) == 0;
        return n;
      };
      const bool finished =
          closeWhenShown(window, [&] { return tally[0]->commands - delivered(); }, tally, 60 + o.tries * 0.1);
      client.wait();
      const Tally& t = *tally[0];
      Totals r;
      r.addClient(t);
      r.delivered = delivered();
      r.missing = std::max(0L, r.commands - r.delivered);
      r.endRun(finished);
      std::printf("  card %u (%-7s), then %-20s %s  commands %ld  texts delivered %ld  missing %ld  calls %ld  "
                  "gave 23: %ld  other: %ld%s%s  (load %s)\n",
                  unsigned{board}, board == 0 ? "9030" : "strided", followUp.name, r.failedRuns ? "FAILED" : "ok",
                  r.commands, r.delivered, r.missing, r.calls, r.result23, r.otherFailures,
                  t.firstFailure[0] ? "  first: " : "", t.firstFailure, bench::loadAverage().c_str());
      std::fflush(stdout);
      total += r;
    }
  }
  printTotals("sequence", total);
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  if (!parse(argc, argv, o)) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  const fs::path bin = fs::canonical("/proc/self/exe").parent_path();
  const int cores = int(bench::allowedCores().size());
  const int busy = o.busy >= 0 ? o.busy : 2 * cores;
  std::printf("interrupt_stress_bench: load average at start %s; %d cores allowed; %d busy loops\n",
              bench::loadAverage().c_str(), cores, busy);
  std::fflush(stdout);
  {
    BusyLoops loops(busy);
    if (o.stress) stressFigure(bin, o);
    if (o.sequence) sequenceFigure(bin, o);
  }
  std::printf("\ninterrupt_stress_bench: load average at end %s\n", bench::loadAverage().c_str());
  return 0;
}
