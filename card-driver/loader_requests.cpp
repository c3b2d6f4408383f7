// The card loader: entering it, describing, deleting and downloading the firmware, starting it.
#include "card-driver/card_exchange.h"
#include "card-driver/control_handlers.h"
#include "card-driver/mailbox.h"

namespace tq500drv {
namespace {

constexpr uint8_t kLoaderWindow = 1;
constexpr uint16_t kLoaderWaitMs = 3000;
// A block must end below the answer byte.
constexpr uint32_t kMaxLoaderBlock = DPRAM_ANSWER - DPRAM_RX_BUFFER_A;

uint8_t enterLoader(PWDM2_DEVICE_EXTENSION ext, bool pauseAlways) {
  CardAnswer a = Exchange(ext, kLoaderWindow, CARD_CMD_ENTER_LOADER, kLoaderWaitMs, &ext->modeStatus);
  const bool inLoader = !a.waitFailed && a.value == CARD_ANS_MODE_LOADER;
  if (pauseAlways || inLoader) PauseMs(100);
  if (a.waitFailed) return 23;
  return inLoader ? 0 : 7;
}

}  // namespace

void LoadInit(ControlCall& c) { c.replyResult(enterLoader(c.ext, true)); }

void LoadDownloadMode(ControlCall& c) { c.replyResult(enterLoader(c.ext, false)); }

void LoadReset(ControlCall& c) {
  CardAnswer a = Exchange(c.ext, kLoaderWindow, CARD_CMD_LOAD_RESET, kLoaderWaitMs, &c.ext->modeStatus);
  if (a.waitFailed) return c.replyResult(23);
  c.replyResult(a.value == CARD_ANS_MODE_LOADER ? 0 : 7);
}

void LoadGetFwInfo(ControlCall& c) {
  PWDM2_DEVICE_EXTENSION ext = c.ext;
  CardAnswer a = Exchange(ext, kLoaderWindow, CARD_CMD_LOAD_GET_FW_INFO, kLoaderWaitMs,
                          &ext->loaderStatus);
  if (a.waitFailed || a.value != CARD_ANS_LOAD_FW_INFO) return c.replyNothing();
  const uint32_t n = ext->accessors.readWord(ext, kLoaderWindow, DPRAM_RX_BUFFER_A);
  if (n > c.out.size() || !DpramRangeValid(ext, kLoaderWindow, DPRAM_RX_BUFFER_A + 2, n))
    return c.refuseOutOfRange();
  if (n) ext->accessors.readBlock(ext, kLoaderWindow, DPRAM_RX_BUFFER_A + 2, c.out.data(), uint16_t(n));
  c.replyLen = n;
}

void LoadDeleteFw(ControlCall& c) {
  CardAnswer a = Exchange(c.ext, kLoaderWindow, CARD_CMD_LOAD_DELETE_FW, kLoaderWaitMs,
                          &c.ext->loaderStatus);
  if (a.waitFailed) return c.replyResult(23);
  switch (a.value) {
    case CARD_ANS_LOAD_DELETED: PauseMs(10); return c.replyResult(0);
    case CARD_ANS_LOAD_REFUSED: return c.replyResult(32);
    case CARD_ANS_LOAD_ERROR: return c.replyResult(34);
    default: return c.replyResult(7);
  }
}

void LoadBegin(ControlCall& c) {
  CardAnswer a = Exchange(c.ext, kLoaderWindow, CARD_CMD_LOAD_BEGIN, kLoaderWaitMs,
                          &c.ext->loaderStatus);
  if (a.waitFailed) return c.replyResult(23);
  c.replyResult(a.value == CARD_ANS_LOAD_READY ? 0 : 31);
}

void LoadBlock(ControlCall& c) {
  PWDM2_DEVICE_EXTENSION ext = c.ext;
  const uint32_t n = uint32_t(c.in.size());
  if (n > kMaxLoaderBlock || !DpramRangeValid(ext, kLoaderWindow, DPRAM_RX_BUFFER_A, n))
    return c.refuseOutOfRange();
  ext->loaderStatus = 0;
  ext->accessors.writeBlock(ext, kLoaderWindow, DPRAM_RX_BUFFER_A, c.in.data(), uint16_t(n));
  if (ext->boardKind == BoardKindStrided) {
    // Byte-wide writes through the bridge can be lost; one read-back pass mends them.
    for (uint32_t i = 0; i < n; ++i) {
      const uint16_t a = uint16_t(DPRAM_RX_BUFFER_A + i);
      if (ext->accessors.readByte(ext, kLoaderWindow, a) != c.in[i])
        ext->accessors.writeByte(ext, kLoaderWindow, a, c.in[i]);
    }
  }
  CardAnswer r = Exchange(ext, kLoaderWindow, CARD_CMD_LOAD_BLOCK, kLoaderWaitMs, &ext->loaderStatus);
  if (r.waitFailed) return c.replyResult(23);
  if (r.value == CARD_ANS_LOAD_BLOCK_OK || r.value == CARD_ANS_LOAD_LAST_BLOCK_OK)
    return c.replyResult(0);
  c.replyResult(r.value == CARD_ANS_LOAD_ERROR ? 34 : 31);
}

void LoadRun(ControlCall& c) {
  PWDM2_DEVICE_EXTENSION ext = c.ext;
  ext->loaderStatus = 0;
  CardAnswer a = Exchange(ext, kLoaderWindow, CARD_CMD_RUN_FIRMWARE, kLoaderWaitMs, &ext->modeStatus);
  if (a.waitFailed) return c.replyResult(23);
  // The firmware reports its mode a little after the loader let it go.
  if (WaitMore(ext, kLoaderWindow, 100, &ext->modeStatus).waitFailed) return c.replyResult(23);
  if (ext->modeStatus == CARD_ANS_MODE_FIRMWARE) return c.replyResult(0);
  if (ext->loaderStatus == CARD_ANS_LOAD_ERROR) return c.replyResult(34);
  c.replyResult(ext->loaderStatus == CARD_ANS_LOAD_NO_PROGRAM ? 30 : 7);
}

}  // namespace tq500drv
