/* The records that both board libraries and their callers share. Little-endian, exact layouts. */
#ifndef TQ500_CAN_RECORDS_H
#define TQ500_CAN_RECORDS_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* One CAN frame, 32 bytes. */
typedef struct CanPacket {
  uint64_t timeStamp; /* card: units of 0.1 ms; plain boards: ticks of CAN_GetSystemFreq */
  uint8_t mode;       /* 0 = 11-bit identifier, otherwise 29-bit */
  uint8_t reserved0[3];
  uint32_t id;
  uint8_t rtr;        /* remote frame when non-zero */
  uint8_t dlc;        /* 0..8; above 8 is sent as 8 */
  uint8_t data[8];
  uint8_t reserved1[6];
} CanPacket;

#pragma pack(push, 1)
/* Configuration of one port, 11 bytes. */
typedef struct PortConfig {
  uint32_t accCode;
  uint32_t accMask;
  uint8_t baudIndex; /* 0 = user timing from bt0/bt1; 1..8 = 10K 20K 50K 125K 250K 500K 800K 1000K */
  uint8_t bt0;
  uint8_t bt1;
} PortConfig;

/* Description of a firmware file, 25 bytes. */
typedef struct FirmwareInfo {
  char fileName[13]; /* at most 12 characters and NUL */
  uint8_t year;      /* minus 1980 */
  uint8_t month;
  uint8_t day;
  uint8_t hour;
  uint8_t minute;
  uint8_t second;
  uint16_t crc;      /* CRC-16/XMODEM of the whole file */
  uint32_t size;     /* at most 384000 */
} FirmwareInfo;
#pragma pack(pop)

#ifdef __cplusplus
}
#endif

#ifdef __cplusplus
#define TQ500_STATIC_ASSERT static_assert
#else
#define TQ500_STATIC_ASSERT _Static_assert
#endif

TQ500_STATIC_ASSERT(sizeof(CanPacket) == 32, "CanPacket is 32 bytes");
TQ500_STATIC_ASSERT(offsetof(CanPacket, mode) == 8, "CanPacket.mode");
TQ500_STATIC_ASSERT(offsetof(CanPacket, id) == 12, "CanPacket.id");
TQ500_STATIC_ASSERT(offsetof(CanPacket, rtr) == 16, "CanPacket.rtr");
TQ500_STATIC_ASSERT(offsetof(CanPacket, dlc) == 17, "CanPacket.dlc");
TQ500_STATIC_ASSERT(offsetof(CanPacket, data) == 18, "CanPacket.data");
TQ500_STATIC_ASSERT(sizeof(PortConfig) == 11, "PortConfig is 11 bytes");
TQ500_STATIC_ASSERT(offsetof(PortConfig, baudIndex) == 8, "PortConfig.baudIndex");
TQ500_STATIC_ASSERT(sizeof(FirmwareInfo) == 25, "FirmwareInfo is 25 bytes");
TQ500_STATIC_ASSERT(offsetof(FirmwareInfo, year) == 13, "FirmwareInfo.year");
TQ500_STATIC_ASSERT(offsetof(FirmwareInfo, crc) == 19, "FirmwareInfo.crc");
TQ500_STATIC_ASSERT(offsetof(FirmwareInfo, size) == 21, "FirmwareInfo.size");

#endif
