// Shared by the recording fake board libraries: an in-memory call log and results set by the
// test through environment variables (FAKE_RESULT_<export>=<n>).
#pragma once
#include <cstdint>
#include <initializer_list>
#include <string>

#include "can_records.h"

namespace fake {

void log(const std::string& line);
// Result for an export: $FAKE_RESULT_<name> when set, else dflt.
uint16_t result(const char* name, uint16_t dflt = 0);
// Comma-separated hex codes from an environment variable, e.g. "C400,C200".
std::string env(const char* name);
std::string packetText(const CanPacket* p);
std::string configText(const PortConfig* c);
// Whether polling calls (message counts without frames) are logged: $FAKE_LOG_POLLS set.
bool logPolls();
// "1,2,3" of the arguments.
std::string args(std::initializer_list<long long> values);
// Logs "name(args)" and gives the export's result.
uint16_t logged(const char* name, std::initializer_list<long long> values, uint16_t dflt = 0);

// Received frames the test queued per (board, port).
void pushFrame(uint8_t board, uint8_t port, const CanPacket& packet, uint16_t resultCode);
int framesWaiting(uint8_t board, uint8_t port);
bool popFrame(uint8_t board, uint8_t port, CanPacket* packet, uint16_t* resultCode);

}  // namespace fake

// Exported to the test, which finds them in the loaded fake by name.
extern "C" {
__attribute__((visibility("default"))) const char* fake_log_text();
__attribute__((visibility("default"))) void fake_log_clear();
__attribute__((visibility("default"))) void fake_push_frame(uint8_t board, uint8_t port,
                                                            const CanPacket* packet,
                                                            uint16_t resultCode);
}
