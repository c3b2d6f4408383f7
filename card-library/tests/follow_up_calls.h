// The user command "status" and the calls that follow it at once in the test and the benchmark of
// that sequence; each follow-up waits for the card's answer (the user command for none).
#pragma once
#include <cstdint>
#include <string>

#include "tq500.h"

namespace tq500test {

inline uint16_t SendStatusCommand(uint8_t board) {
  static const std::string command = "status";
  return TQ500_SendCmd(board, 1, reinterpret_cast<const uint8_t*>(command.data()), uint16_t(command.size()));
}

struct FollowUpCall {
  const char* name;
  uint16_t (*call)(uint8_t board);
  bool userCommand;  // the card sends a text for it, as for the first
};

inline const FollowUpCall kFollowUpCalls[] = {
    {"TQ500_SendMsg",
     [](uint8_t board) {
       CanPacket frame{};
       frame.id = 0x123;
       frame.dlc = 2;
       return TQ500_SendMsg(board, 1, &frame);
     },
     false},
    {"TQ500_Check186Mode",
     [](uint8_t board) {
       uint8_t mode = 0;
       return TQ500_Check186Mode(board, &mode);
     },
     false},
    {"TQ500_AddCyclicTxMsg",
     [](uint8_t board) {
       const uint8_t data[2] = {1, 2};
       uint8_t number = 0;
       uint16_t r = TQ500_AddCyclicTxMsg(board, 1, 0, 0x100, 0, 2, data, 1000, 1, &number);
       if (r == 0) r = TQ500_DeleteCyclicTxMsg(board, 1, number);  // the table holds 16
       return r;
     },
     false},
    {"TQ500_SendCmd", SendStatusCommand, true},
};

}  // namespace tq500test
