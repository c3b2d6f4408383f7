// Test control of a simulated card, from any process, while a driver uses the card.
//
//   sim::CardControl card("card3");      // the card's state name (CardConfig::stateName,
//   card.silentFor(1);                   // "card<switch number>" when none was given)
//   ... the driver's next command gets no answer ...
//
// Every knob works once on the next command(s) and is then spent, except the status pair, the
// restart time and the transmit time-out flag, which stay until changed or clear(). Lost command
// writes are spent write by write, or ended by clear(). Each method
// throws std::runtime_error when the card cannot be reached or refuses the request.
//
// The socket lives at <runtime dir>/cards/<state name>/control.sock and speaks one line each way
// ("ok[ payload]" or "error <reason>"); numbers are decimal or 0x hex:
//   ping | silent N | answer B | follow B | late MS | records N | status A B | status off |
//   text HEX | emit B | reply LEN HEX | txtimeout B | restart MS | lose N | clear | log | mode
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "platform/unique_fd.h"

namespace sim {

class CardControl {
 public:
  explicit CardControl(const std::string& stateName);  // connects; throws std::runtime_error
  ~CardControl();
  CardControl(const CardControl&) = delete;
  CardControl& operator=(const CardControl&) = delete;

  void silentFor(unsigned commands);  // the next N commands are neither done nor answered
  void answerWith(uint8_t code);      // the next command is done, but answered with this byte
                                      // (also one the card would not answer at all)
  void followAnswerWith(uint8_t code);  // the next command's answer (or, without one, the
                                        // command) is followed by this unsolicited code, posted
                                        // as soon as the PC has read the answer: while the PC's
                                        // interrupt routine holds the interrupt off, so the line
                                        // comes up again when its deferred routine lets it through
  void lateBy(unsigned ms);           // the next command's answer comes this much later
  void reportRecords(uint8_t count);  // the next receive-buffer request is answered with a buffer
                                      // (D1/D2, also when nothing waits) and this count byte
  void setStatusPair(uint8_t status, uint8_t check);  // written now and by every status update
  void clearStatusPair();
  void emitDebugText(const std::string& bytes);  // unsolicited F8; the length byte is the text's
                                                 // length up to 255, at most 100 bytes are written
  void emitAnswer(uint8_t code);      // any byte as an unsolicited answer
  void emitReply(const std::string& bytes);  // unsolicited F9 with these reply bytes (at most 512)
  void emitReplyWithLength(const std::string& bytes, uint16_t lengthWord);  // e.g. 0 or 513
  void setTxTimeoutFlag(uint8_t value);
  void setRestartTime(unsigned ms);   // firmware reset to its mode answer (default 20 ms)
  void loseCommandWrites(unsigned writes);  // the next N writes of the command byte never reach
                                            // the RAM, as a strided bridge may drop a write
  void clear();                       // every knob back to normal, the command log emptied
  std::vector<uint8_t> commandLog();  // command bytes the card took since the last clear()
  std::string mode();                 // "firmware", "loader" or "restarting"

 private:
  std::string request(const std::string& line);
  platform::UniqueFd fd_;
  std::string pending_;
};

}  // namespace sim
