// The access routines of the two board kinds and the board-kind decision.
#pragma once
#include "card-driver/device_extension.h"
#include "card_layout.h"


extern const DpramAccessors kStridedAccessors;
extern const DpramAccessors kDirectAccessors;

enum class BoardIdentity { Strided, Direct, Unrecognised };
BoardIdentity DecideBoardKind(USHORT deviceId, USHORT subsystemId);
