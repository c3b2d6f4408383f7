// The card loader: entering it, describing, deleting and downloading the firmware, starting it.
#include "card-driver/card_exchange.h"
#include "card-driver/control_handlers.h"
#include "card-driver/mailbox.h"

namespace tq500drv {
namespace {

// The wait, in milliseconds, that every loader exchange in this file hands to Exchange; only
// LoadRun waits longer, through its extra WaitMore.
constexpr uint16_t kLoaderWaitMs = 3000;
// A block must end below the answer byte.
constexpr uint32_t kMaxLoaderBlock = TQ500_DPRAM_ANSWER - TQ500_DPRAM_RX_BUFFER_A;

// Sends the enter-loader command and files the card's answer in modeStatus. The result is
// NO_ANSWER when the wait failed, SUCCESS when the answer is the loader-mode answer, and
// WRONG_MODE for any other answer. When pauseAlways is true, the kFirmwareSettleMs pause runs
// whatever happened; otherwise it runs only once loader mode is confirmed.
uint8_t enterLoader(PWDM2_DEVICE_EXTENSION ext, bool pauseAlways) {
  CardAnswer a = Exchange(ext, kMailboxWindow, CARD_CMD_ENTER_LOADER, kLoaderWaitMs, &ext->modeStatus);
  const bool inLoader = !a.waitFailed && a.value == CARD_ANS_MODE_LOADER;
  // The pause comes before the result checks, so with pauseAlways even a NO_ANSWER result reaches
  // the caller only after the settle time.
  if (pauseAlways || inLoader) PauseMs(kFirmwareSettleMs);
  if (a.waitFailed) return TQ500_RESULT_NO_ANSWER;
  return inLoader ? TQ500_RESULT_SUCCESS : TQ500_RESULT_WRONG_MODE;
}

}  // namespace

// Init always pauses, so the card gets its settle time even when it did not answer.
void LoadInit(ControlCall& c) { c.replyResult(enterLoader(c.ext, true)); }

// Download mode pauses only when the card really is in the loader.
void LoadDownloadMode(ControlCall& c) { c.replyResult(enterLoader(c.ext, false)); }

// The firmware, running again, refuses the loader command in the loader slot.
void LoadReset(ControlCall& c) {
  // Exchange is handed both modeStatus and loaderStatus. Success needs exactly the loader-mode
  // answer, and any other answer is WRONG_MODE.
  CardAnswer a = Exchange(c.ext, kMailboxWindow, CARD_CMD_LOAD_RESET, kLoaderWaitMs, &c.ext->modeStatus,
                          &c.ext->loaderStatus);
  if (a.waitFailed) return c.replyResult(TQ500_RESULT_NO_ANSWER);
  c.replyResult(a.value == CARD_ANS_MODE_LOADER ? TQ500_RESULT_SUCCESS : TQ500_RESULT_WRONG_MODE);
}

void LoadGetFwInfo(ControlCall& c) {
  PWDM2_DEVICE_EXTENSION ext = c.ext;
  CardAnswer a = Exchange(ext, kMailboxWindow, CARD_CMD_LOAD_GET_FW_INFO, kLoaderWaitMs,
                          &ext->loaderStatus);
  // A failed wait or any answer other than the firmware-info answer gives an empty reply with no
  // result byte.
  if (a.waitFailed || a.value != CARD_ANS_LOAD_FW_INFO) return c.replyNothing();
  // RX buffer A starts with a length word, and the data follows two bytes later. The length must
  // fit both the caller's buffer and the RAM range, so n = 300 against a 256-byte output buffer is
  // refused before anything is read.
  const uint32_t n = ext->accessors.readWord(ext, kMailboxWindow, TQ500_DPRAM_RX_BUFFER_A);
  if (n > c.out.size() || !DpramRangeValid(ext, kMailboxWindow, TQ500_DPRAM_RX_BUFFER_A + 2, n))
    return c.refuseOutOfRange();
  // A zero length skips the read and replies with no bytes.
  if (n) ext->accessors.readBlock(ext, kMailboxWindow, TQ500_DPRAM_RX_BUFFER_A + 2, c.out.data(), uint16_t(n));
  c.replyLen = n;
}

void LoadDeleteFw(ControlCall& c) {
  CardAnswer a = Exchange(c.ext, kMailboxWindow, CARD_CMD_LOAD_DELETE_FW, kLoaderWaitMs,
                          &c.ext->loaderStatus);
  if (a.waitFailed) return c.replyResult(TQ500_RESULT_NO_ANSWER);
  switch (a.value) {
    // A deleted firmware gets a kSettleMs pause before success is reported.
    case CARD_ANS_LOAD_DELETED: PauseMs(kSettleMs); return c.replyResult(TQ500_RESULT_SUCCESS);
    case CARD_ANS_LOAD_REFUSED: return c.replyResult(TQ500_RESULT_DELETE_REFUSED);
    case CARD_ANS_LOAD_ERROR: return c.replyResult(TQ500_RESULT_LOADER_ERROR);
    // Any answer not listed above, including one from a card that is not in the loader, maps to
    // WRONG_MODE.
    default: return c.replyResult(TQ500_RESULT_WRONG_MODE);
  }
}

void LoadBegin(ControlCall& c) {
  CardAnswer a = Exchange(c.ext, kMailboxWindow, CARD_CMD_LOAD_BEGIN, kLoaderWaitMs,
                          &c.ext->loaderStatus);
  if (a.waitFailed) return c.replyResult(TQ500_RESULT_NO_ANSWER);
  // Every answer other than LOAD_READY counts as a refusal, not as a missing answer.
  c.replyResult(a.value == CARD_ANS_LOAD_READY ? TQ500_RESULT_SUCCESS : TQ500_RESULT_LOADER_REFUSED);
}

void LoadBlock(ControlCall& c) {
  PWDM2_DEVICE_EXTENSION ext = c.ext;
  // The block length is the whole input size. It must stay within kMaxLoaderBlock and within the
  // RAM range from RX buffer A, or the request is refused without touching the card.
  const uint32_t n = uint32_t(c.in.size());
  if (n > kMaxLoaderBlock || !DpramRangeValid(ext, kMailboxWindow, TQ500_DPRAM_RX_BUFFER_A, n))
    return c.refuseOutOfRange();
  // Each block starts with loaderStatus at 0 before the data is written and the block command is
  // sent.
  ext->loaderStatus = 0;
  ext->accessors.writeBlock(ext, kMailboxWindow, TQ500_DPRAM_RX_BUFFER_A, c.in.data(), uint16_t(n));
  // The read-back pass rewrites each mismatched byte once and does not check it a second time.
  if (ext->boardKind == BoardKindStrided) {
    // Byte-wide writes through the bridge can be lost; one read-back pass mends them.
    for (uint32_t i = 0; i < n; ++i) {
      const uint16_t a = uint16_t(TQ500_DPRAM_RX_BUFFER_A + i);
      if (ext->accessors.readByte(ext, kMailboxWindow, a) != c.in[i])
        ext->accessors.writeByte(ext, kMailboxWindow, a, c.in[i]);
    }
  }
  CardAnswer r = Exchange(ext, kMailboxWindow, CARD_CMD_LOAD_BLOCK, kLoaderWaitMs, &ext->loaderStatus);
  if (r.waitFailed) return c.replyResult(TQ500_RESULT_NO_ANSWER);
  // A mid-stream OK and the complete answer both count as success, so the last block needs no
  // special handling by the caller.
  if (r.value == CARD_ANS_LOAD_BLOCK_OK || r.value == CARD_ANS_LOAD_COMPLETE)
    return c.replyResult(TQ500_RESULT_SUCCESS);
  // A loader error maps to LOADER_ERROR, and every other answer maps to LOADER_REFUSED.
  c.replyResult(r.value == CARD_ANS_LOAD_ERROR ? TQ500_RESULT_LOADER_ERROR : TQ500_RESULT_LOADER_REFUSED);
}

// The loader answers a start it cannot make in its own slot (no firmware, a damaged one).
void LoadRun(ControlCall& c) {
  PWDM2_DEVICE_EXTENSION ext = c.ext;
  CardAnswer a = Exchange(ext, kMailboxWindow, CARD_CMD_RUN_FIRMWARE, kLoaderWaitMs, &ext->modeStatus,
                          &ext->loaderStatus);
  if (a.waitFailed) return c.replyResult(TQ500_RESULT_NO_ANSWER);
  // The firmware reports its mode a little after the loader let it go.
  if (WaitMore(ext, kMailboxWindow, kModeAnswerWaitMs, &ext->modeStatus).waitFailed) return c.replyResult(TQ500_RESULT_NO_ANSWER);
  // The outcome is judged in order. Firmware mode in modeStatus wins, even if loaderStatus still
  // holds something. Next a loader error, then the no-program answer (NO_FIRMWARE). Anything else
  // is WRONG_MODE.
  if (ext->modeStatus == CARD_ANS_MODE_FIRMWARE) return c.replyResult(TQ500_RESULT_SUCCESS);
  if (ext->loaderStatus == CARD_ANS_LOAD_ERROR) return c.replyResult(TQ500_RESULT_LOADER_ERROR);
  c.replyResult(ext->loaderStatus == CARD_ANS_LOAD_NO_PROGRAM ? TQ500_RESULT_NO_FIRMWARE : TQ500_RESULT_WRONG_MODE);
}

}  // namespace tq500drv
