// The access routines of the two board kinds and the board-kind decision.
#pragma once
#include "card-driver/device_extension.h"

// Strided board: window 0 registers.
constexpr ULONG STRIDED_REG_IDENTITY = 1;   // low 4 bits model, high 4 bits switch number
constexpr ULONG STRIDED_REG_INT_CTRL = 2;   // bit 0 enabled (read/write), bit 7 pending (read)
constexpr ULONG STRIDED_REG_INT_REARM = 4;  // write 4 to re-arm
constexpr ULONG STRIDED_REG_LATCH = 8;      // write 0xFF to clear the latch
constexpr ULONG STRIDED_WINDOW_BYTES = 0x800;
constexpr ULONG STRIDED_STRIDE = 4;
// Direct board: bridge interrupt control/status register in window 0, switch in window 2.
constexpr ULONG DIRECT_REG_INTCSR = 0x4C;
constexpr ULONG DIRECT_INTCSR_ON = 0x41;
constexpr ULONG DIRECT_INTCSR_PENDING = 0x04;

extern const DpramAccessors kStridedAccessors;
extern const DpramAccessors kDirectAccessors;

enum class BoardIdentity { Strided, Direct, Unrecognised };
BoardIdentity DecideBoardKind(USHORT deviceId, USHORT subsystemId);
