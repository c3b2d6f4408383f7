// The utility's program-wide state: the open board, its ports, the worker threads' flags and the
// receive rings. One instance for the program; no per-port object.
#pragma once
#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

#include "bus-utility/core/worker_wake.h"
#include "can_records.h"

namespace korvane {

constexpr int kMaxPorts = 8;
constexpr int kMaxBoards = 16;
constexpr int kSendListRows = 20;
constexpr int kCyclicSlotsPerPort = 5;
constexpr int kMaxRules = 20;
constexpr int kMaxFilterIds = 20;
constexpr int kRingSlots = 5000;
constexpr int kGridDataRows = 20000;
constexpr uint8_t kNone = 255;  // selectedBoard / currentPort: no board, no page

struct CyclicSlot {
  CanPacket msg{};
  std::atomic<uint8_t> active{0};
  std::atomic<uint8_t> row{0};  // send-list row whose Status cell shows "Running"; Delete moves
                                // it while the port's thread may read it
  uint16_t periodMs = 0;  // the row's Timer value
};

// Data-byte display formats. The table is rewritten in place while the display thread reads it,
// so every field is atomic; a format is kept as its code and turned into its text on use.
enum class ByteFormat : uint8_t { Hex = 0, Decimal = 1, Char = 2 };
const char* formatText(ByteFormat f);                      // "%02X", "%d", "%c"
bool formatFromText(const std::string& text, ByteFormat* out);

struct DataFormatTable {
  std::atomic<uint8_t> count{0};
  std::array<std::atomic<uint32_t>, kMaxRules> id{};
  std::array<std::array<std::atomic<uint8_t>, 8>, kMaxRules> format{};  // ByteFormat codes
};

struct IdFilterTable {
  std::atomic<uint8_t> count{0};
  std::array<std::atomic<uint32_t>, kMaxFilterIds> id{};
};

// One writer (receive thread) and one reader (display thread); full when advancing writeIndex
// would meet readIndex, so at most kRingSlots - 1 frames wait.
struct ReceiveRing {
  std::array<CanPacket, kRingSlots> slots{};
  std::atomic<uint32_t> writeIndex{0};
  std::atomic<uint32_t> readIndex{0};
};

struct BoardEntry {
  std::string modelName;
  uint8_t boardNo = 0;
  uint8_t portCount = 0;
};

enum WorkerSlot { kReceiveThread = 0, kDisplayThread = 1, kFirstCyclicThread = 2, kWorkerThreads = 10 };

struct ProgramState {
  std::array<BoardEntry, kMaxBoards> boardTable{};
  uint8_t kbxBoardCount = 0, tq500Count = 0, wzl500Count = 0, hrb500Count = 0;
  uint8_t selectedBoard = 0;
  uint8_t boardOpen = 0;
  std::array<PortConfig, kMaxPorts> portConfig{};
  std::array<uint8_t, kMaxPorts> portEnabled{};
  std::atomic<uint8_t> currentPort{0};
  std::array<std::atomic<uint8_t>, kMaxPorts> rxRunning{};
  std::array<std::array<std::atomic<uint8_t>, kSendListRows>, kMaxPorts> rowRunning{};
  std::array<std::array<CyclicSlot, kCyclicSlotsPerPort>, kMaxPorts> cyclicSlots{};
  std::array<std::atomic<uint8_t>, kMaxPorts> cyclicCount{};
  // Per port: held for every change of a software slot and of cyclicCount, and by the port's
  // thread while it copies its slots, so that it sends whole slots and the count stays equal to
  // the active slots (cyclic_slots.h).
  std::array<std::mutex, kMaxPorts> cyclicLocks{};
  std::array<WorkerWake, kMaxPorts> cyclicWakes{};  // a port's thread sleeps on it while idle
  std::array<uint8_t, kCyclicSlotsPerPort> cardCyclicHandle{};
  std::array<std::atomic<uint8_t>, kMaxPorts> autoScroll{};
  std::array<std::atomic<uint32_t>, kMaxPorts> rxRowCount{};
  std::array<std::atomic<uint32_t>, kMaxPorts> clearRequest{};
  std::array<DataFormatTable, kMaxPorts> dataFormats{};
  std::array<IdFilterTable, kMaxPorts> idFilters{};
  std::array<std::atomic<uint8_t>, kMaxPorts> idFilterType{};
  std::array<ReceiveRing, kMaxPorts> rings{};  // allocated once, with the state
  double ticksPerSecond = 0.0;
  std::array<uint8_t, kMaxPorts> gridSortDirection{};
  uint8_t openConfigOnFirstPaint = 1;
  std::array<std::thread, kWorkerThreads> workerThreads{};
  std::atomic<bool> workerStopRequest{false};
  WorkerWake displayWake;  // the display thread sleeps on it while no row waits
};

// The one instance; lives as long as the program.
ProgramState& state();

// Back to the values at program start (tests start each case from there).
void resetToProgramStart(ProgramState& s);
// The values the main dialog's initialisation sets (the Init column).
void initForMainDialog(ProgramState& s);

// Ports of the selected board, at most kMaxPorts; 0 when no board is selected.
int selectedBoardPortCount(const ProgramState& s);

// Family of a model name, compared exactly.
bool isPlainModel(const std::string& modelName);
bool isCardModel(const std::string& modelName);

}  // namespace korvane
