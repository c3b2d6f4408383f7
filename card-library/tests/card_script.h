// Answers of a fake card that lets a board be activated and closed.
#pragma once
#include "card-library/tests/fake_device_server.h"
#include "tq500_ioctl.h"

namespace tq500test {

inline void AnswerActivation(FakeDeviceServer& card) {
  card.answer(tq500::IOCTL_TQ500_BOARD_IS_ACTIVE, Bytes({0}));
  card.answer(tq500::IOCTL_TQ500_ACTIVATE_BOARD, Bytes({0}));
  card.answer(tq500::IOCTL_TQ500_INSTALL_IRQ, Bytes({0}));
  card.answer(tq500::IOCTL_TQ500_CLOSE_BOARD, Bytes({0}));
  card.answer(tq500::IOCTL_TQ500_REMOVE_IRQ, Bytes({0}));
  card.answer(tq500::IOCTL_TQ500_GET_USER_INT_COUNT, Bytes({0}));
  card.answer(tq500::IOCTL_TQ500_GET_DEBUG_TEXT, Bytes({}));
}

}  // namespace tq500test
