/* The programming interface of the TQ500 card family: records, result codes and the 74 exports.
   Usable from C and C++. */
#ifndef TQ500_H
#define TQ500_H

#include <stdint.h>

#include "can_records.h"

#ifdef __cplusplus
extern "C" {
#endif

#if defined(TQ500_BUILDING_LIBRARY)
#define TQ500_API __attribute__((visibility("default")))
#else
#define TQ500_API
#endif

/* ---- records, result codes, discovery, activation ---- */

/* ---- frames, port control, cyclic messages, raw memory, commands, loader ---- */

#ifdef __cplusplus
}
#endif

#endif
