// Direct reads and writes of the card's RAM, and raw command bytes to the card.
#include "card-driver/card_exchange.h"
#include "card-driver/control_handlers.h"
#include "card-driver/mailbox.h"

namespace tq500drv {
namespace {

// Window and address of the request; false (and the request refused) when they leave the RAM.
bool target(ControlCall& c, uint32_t window, uint32_t address, uint32_t length) {
  // The checks keep window and address within the uint8_t and uint16_t casts that the callers
  // make. For example, address 0x10000 is refused instead of wrapping to 0.
  if (window > 0xFF || address > 0xFFFF || !DpramRangeValid(c.ext, uint8_t(window), address, length)) {
    c.refuseOutOfRange();
    return false;
  }
  return true;
}

}  // namespace

void DpramReadByte(ControlCall& c) {
  // The byte and word requests read window and address as words at input offsets 0 and 2. The
  // dword requests read them as dwords at offsets 0 and 4.
  const uint32_t w = c.inWord(0), a = c.inWord(2);
  if (!target(c, w, a, 1)) return;
  c.replyResult(c.ext->accessors.readByte(c.ext, uint8_t(w), uint16_t(a)));
}

void DpramReadWord(ControlCall& c) {
  const uint32_t w = c.inWord(0), a = c.inWord(2);
  if (!target(c, w, a, 2)) return;
  const uint16_t v = c.ext->accessors.readWord(c.ext, uint8_t(w), uint16_t(a));
  // The value goes out low byte first, so 0x1234 is replied as {0x34, 0x12}.
  c.reply({uint8_t(v), uint8_t(v >> 8)});
}

void DpramReadDword(ControlCall& c) {
  const uint32_t w = c.inDword(0), a = c.inDword(4);
  if (!target(c, w, a, 4)) return;
  const uint32_t v = c.ext->accessors.readDword(c.ext, uint8_t(w), uint16_t(a));
  c.reply({uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)});
}

void DpramWriteByte(ControlCall& c) {
  const uint32_t w = c.inWord(0), a = c.inWord(2);
  if (!target(c, w, a, 1)) return;
  c.ext->accessors.writeByte(c.ext, uint8_t(w), uint16_t(a), c.inByte(4));
  c.replyResult(TQ500_RESULT_SUCCESS);
}

void DpramWriteWord(ControlCall& c) {
  const uint32_t w = c.inWord(0), a = c.inWord(2);
  if (!target(c, w, a, 2)) return;
  c.ext->accessors.writeWord(c.ext, uint8_t(w), uint16_t(a), c.inWord(4));
  c.replyResult(TQ500_RESULT_SUCCESS);
}

void DpramWriteDword(ControlCall& c) {
  const uint32_t w = c.inDword(0), a = c.inDword(4);
  if (!target(c, w, a, 4)) return;
  c.ext->accessors.writeDword(c.ext, uint8_t(w), uint16_t(a), c.inDword(8));
  c.replyResult(TQ500_RESULT_SUCCESS);
}

void DpramWriteBlock(ControlCall& c) {
  // The block-write header is three bytes (byte 0, then the address word at 1), and the data to
  // write follows it.
  const uint32_t w = c.inByte(0), a = c.inWord(1);
  const uint32_t n = uint32_t(c.in.size() - 3);
  if (!target(c, w, a, n)) return;
  c.ext->accessors.writeBlock(c.ext, uint8_t(w), uint16_t(a), c.in.data() + 3, uint16_t(n));
  c.replyResult(TQ500_RESULT_SUCCESS);
}

void DpramReadBlock(ControlCall& c) {
  const uint32_t w = c.inByte(0), a = c.inWord(1), n = c.inWord(3);
  // Never past the caller's buffer.
  if (n > c.out.size()) return c.refuseOutOfRange();
  if (!target(c, w, a, n)) return;
  // A zero length skips the read and replies with no bytes.
  if (n) c.ext->accessors.readBlock(c.ext, uint8_t(w), uint16_t(a), c.out.data(), uint16_t(n));
  c.replyLen = n;
}

void InterruptCard(ControlCall& c) {
  const uint8_t w = c.inByte(0);
  if (!CommandWindowOk(c, w)) return;
  // The raw command byte at input byte 1 is sent without waiting for an answer. NO_ANSWER means
  // only that the command never stood in the RAM.
  c.replyResult(SendCardCommand(c.ext, w, c.inByte(1)) ? TQ500_RESULT_SUCCESS : TQ500_RESULT_NO_ANSWER);
}

}  // namespace tq500drv
