// Card memory access for both board kinds. Every write is followed by a full barrier; the strided
// kind makes byte accesses only and reads the identity register after each write, which pushes
// the write through its bridge.
#include "card-driver/dpram_accessors.h"

namespace {

// ---- strided board: RAM byte A of window w is byte (A & 0x7FF) * 4 of window w + (A >> 11) ----

const IoSpace& stridedWindow(PWDM2_DEVICE_EXTENSION ext, UCHAR w, USHORT a) {
  // A window index computed past bar[] resolves to this default-constructed IoSpace instead of
  // indexing outside the array.
  static const IoSpace kUnmapped;
  // RAM address bits 11 and up select a window after w, and the sum is cut to a byte. For example,
  // w = 1 and A = 0x1234 give A >> 11 = 2, so the access goes to window 3.
  unsigned window = static_cast<UCHAR>(w + (a >> 11));
  return window < kMaxWindows ? ext->bar[window] : kUnmapped;
}

ULONG stridedOffset(USHORT a) { return (a & (TQ500_STRIDED_WINDOW_RAM - 1)) * TQ500_STRIDED_STRIDE; }

UCHAR stridedRead(PWDM2_DEVICE_EXTENSION ext, UCHAR w, USHORT a) {
  return READ_REGISTER_UCHAR(stridedWindow(ext, w, a), stridedOffset(a));
}

// The barrier comes first so the write is ordered before the read. The value read from the
// identity register is thrown away.
void stridedFlush(PWDM2_DEVICE_EXTENSION ext) {
  KeMemoryBarrier();
  (void)READ_REGISTER_UCHAR(ext->bar[0], TQ500_STRIDED_IDENTITY);
}

void stridedWrite(PWDM2_DEVICE_EXTENSION ext, UCHAR w, USHORT a, UCHAR v) {
  WRITE_REGISTER_UCHAR(stridedWindow(ext, w, a), stridedOffset(a), v);
  stridedFlush(ext);
}

void sLatchClear(PWDM2_DEVICE_EXTENSION ext) {
  WRITE_REGISTER_UCHAR(ext->bar[0], TQ500_STRIDED_LATCH_CLEAR, TQ500_STRIDED_LATCH_CLEAR_VALUE);
  KeMemoryBarrier();
}

BOOLEAN sInterruptPending(PWDM2_DEVICE_EXTENSION ext) {
  return (READ_REGISTER_UCHAR(ext->bar[0], TQ500_STRIDED_INT_CONTROL) & TQ500_STRIDED_INT_PENDING) != 0;
}

UCHAR sReadAnswer(PWDM2_DEVICE_EXTENSION ext, UCHAR w) { return stridedRead(ext, w, TQ500_DPRAM_ANSWER); }

void sWriteCommand(PWDM2_DEVICE_EXTENSION ext, UCHAR w, UCHAR command) { stridedWrite(ext, w, TQ500_DPRAM_COMMAND, command); }

UCHAR sReadByte(PWDM2_DEVICE_EXTENSION ext, UCHAR w, USHORT a) { return stridedRead(ext, w, a); }

// Assembles the word little-endian from two byte reads: the byte at A is the low half and A + 1
// the high half.
USHORT sReadWord(PWDM2_DEVICE_EXTENSION ext, UCHAR w, USHORT a) {
  return static_cast<USHORT>(stridedRead(ext, w, a) | stridedRead(ext, w, static_cast<USHORT>(a + 1)) << 8);
}

ULONG sReadDword(PWDM2_DEVICE_EXTENSION ext, UCHAR w, USHORT a) {
  ULONG v = 0;
  for (unsigned i = 0; i < 4; ++i) v |= ULONG{stridedRead(ext, w, static_cast<USHORT>(a + i))} << (8 * i);
  return v;
}

void sReadBlock(PWDM2_DEVICE_EXTENSION ext, UCHAR w, USHORT a, UCHAR* dst, USHORT len) {
  for (USHORT i = 0; i < len; ++i) dst[i] = stridedRead(ext, w, static_cast<USHORT>(a + i));
}

void sWriteByte(PWDM2_DEVICE_EXTENSION ext, UCHAR w, USHORT a, UCHAR v) { stridedWrite(ext, w, a, v); }

// Writes the low byte first. Each byte is a separate flushed write, so a word costs two writes and
// two identity reads, and a dword four of each.
void sWriteWord(PWDM2_DEVICE_EXTENSION ext, UCHAR w, USHORT a, USHORT v) {
  stridedWrite(ext, w, a, static_cast<UCHAR>(v));
  stridedWrite(ext, w, static_cast<USHORT>(a + 1), static_cast<UCHAR>(v >> 8));
}

void sWriteDword(PWDM2_DEVICE_EXTENSION ext, UCHAR w, USHORT a, ULONG v) {
  for (unsigned i = 0; i < 4; ++i) stridedWrite(ext, w, static_cast<USHORT>(a + i), static_cast<UCHAR>(v >> (8 * i)));
}

void sWriteBlock(PWDM2_DEVICE_EXTENSION ext, UCHAR w, USHORT a, const UCHAR* src, USHORT len) {
  for (USHORT i = 0; i < len; ++i) stridedWrite(ext, w, static_cast<USHORT>(a + i), src[i]);
}

// ---- direct board: RAM byte A of window w is byte A of window w ----

const IoSpace& directWindow(PWDM2_DEVICE_EXTENSION ext, UCHAR w) {
  static const IoSpace kUnmapped;
  return w < kMaxWindows ? ext->bar[w] : kUnmapped;
}

// The direct kind has no latch to clear. The slot is kept so that both tables fill every entry.
void dLatchClear(PWDM2_DEVICE_EXTENSION) {}

// Reads the 32-bit register TQ500_DIRECT_INTCSR of window 0 and tests its pending bit.
BOOLEAN dInterruptPending(PWDM2_DEVICE_EXTENSION ext) {
  return (READ_REGISTER_ULONG(ext->bar[0], TQ500_DIRECT_INTCSR) & TQ500_DIRECT_INTCSR_PENDING) != 0;
}

UCHAR dReadAnswer(PWDM2_DEVICE_EXTENSION ext, UCHAR w) { return READ_REGISTER_UCHAR(directWindow(ext, w), TQ500_DPRAM_ANSWER); }

void dWriteCommand(PWDM2_DEVICE_EXTENSION ext, UCHAR w, UCHAR command) {
  WRITE_REGISTER_UCHAR(directWindow(ext, w), TQ500_DPRAM_COMMAND, command);
  KeMemoryBarrier();
}

// Each direct read is a single access of the named width at byte offset A. No barrier follows,
// since only writes are followed by one.
UCHAR dReadByte(PWDM2_DEVICE_EXTENSION ext, UCHAR w, USHORT a) { return READ_REGISTER_UCHAR(directWindow(ext, w), a); }
USHORT dReadWord(PWDM2_DEVICE_EXTENSION ext, UCHAR w, USHORT a) { return READ_REGISTER_USHORT(directWindow(ext, w), a); }
ULONG dReadDword(PWDM2_DEVICE_EXTENSION ext, UCHAR w, USHORT a) { return READ_REGISTER_ULONG(directWindow(ext, w), a); }

void dReadBlock(PWDM2_DEVICE_EXTENSION ext, UCHAR w, USHORT a, UCHAR* dst, USHORT len) {
  READ_REGISTER_BUFFER_UCHAR(directWindow(ext, w), a, dst, len);
}

void dWriteByte(PWDM2_DEVICE_EXTENSION ext, UCHAR w, USHORT a, UCHAR v) {
  WRITE_REGISTER_UCHAR(directWindow(ext, w), a, v);
  KeMemoryBarrier();
}

void dWriteWord(PWDM2_DEVICE_EXTENSION ext, UCHAR w, USHORT a, USHORT v) {
  WRITE_REGISTER_USHORT(directWindow(ext, w), a, v);
  KeMemoryBarrier();
}

void dWriteDword(PWDM2_DEVICE_EXTENSION ext, UCHAR w, USHORT a, ULONG v) {
  WRITE_REGISTER_ULONG(directWindow(ext, w), a, v);
  KeMemoryBarrier();
}

// Issues one barrier after the whole block, not one after each byte as the strided kind does.
void dWriteBlock(PWDM2_DEVICE_EXTENSION ext, UCHAR w, USHORT a, const UCHAR* src, USHORT len) {
  WRITE_REGISTER_BUFFER_UCHAR(directWindow(ext, w), a, src, len);
  KeMemoryBarrier();
}

}  // namespace

// These are positional initialisers, so the order must follow the fields of DpramAccessors, from
// latchClear first to writeBlock last. The compiler catches only a mismatch of signature, not two
// routines of the same signature swapped.
const DpramAccessors kStridedAccessors = {sLatchClear, sInterruptPending, sReadAnswer, sWriteCommand,
                                          sReadByte,   sReadWord,         sReadDword,  sReadBlock,
                                          sWriteByte,  sWriteWord,        sWriteDword, sWriteBlock};

const DpramAccessors kDirectAccessors = {dLatchClear, dInterruptPending, dReadAnswer, dWriteCommand,
                                         dReadByte,   dReadWord,         dReadDword,  dReadBlock,
                                         dWriteByte,  dWriteWord,        dWriteDword, dWriteBlock};

// A strided device id counts only together with the strided subsystem id. Either of the two direct
// device ids is accepted whatever the subsystem. Everything else is Unrecognised.
BoardIdentity DecideBoardKind(USHORT deviceId, USHORT subsystemId) {
  if (deviceId == TQ500_PCI_DEVICE_STRIDED)
    return subsystemId == TQ500_PCI_SUBSYSTEM_STRIDED ? BoardIdentity::Strided : BoardIdentity::Unrecognised;
  if (deviceId == TQ500_PCI_DEVICE_DIRECT_9030 || deviceId == TQ500_PCI_DEVICE_DIRECT_9050) return BoardIdentity::Direct;
  return BoardIdentity::Unrecognised;
}

BOOLEAN DpramRangeValid(PWDM2_DEVICE_EXTENSION ext, UCHAR w, ULONG address, ULONG length) {
  if (ext->boardKind == BoardKindStrided) {
    // Window 0 is the control registers: "RAM" through it would reach registers and the wrong
    // RAM bytes, never the mailbox.
    if (w == 0 || unsigned{w} + 3 >= kMaxWindows) return FALSE;
    // With kMaxWindows = 5, the check above leaves w = 1 as the only strided window byte accepted
    // (w = 2 gives 2 + 3 = 5). All four windows from 1 to 4 must be mapped, because addresses
    // below 0x2000 reach A >> 11 values 0 to 3.
    for (unsigned i = 0; i < 4; ++i)
      if (!ext->bar[w + i]) return FALSE;
    // Compares the length against the remainder instead of adding, so address + length cannot
    // wrap. Address 0x1FF0 with length 0x20 leaves room 0x10 and is refused; address 0x2000 with
    // length 0 is accepted.
    return address <= TQ500_DPRAM_SIZE && length <= TQ500_DPRAM_SIZE - address;
  }
  // The direct kind uses one window, which must lie inside bar[] and be mapped, and is bounded by
  // the length recorded for it in barLen.
  if (w >= kMaxWindows || !ext->bar[w]) return FALSE;
  ULONG size = ext->barLen[w];
  return address <= size && length <= size - address;
}
