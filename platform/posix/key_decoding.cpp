// The decoding of one keystroke from the bytes a terminal sends for it; see
// key_decoding.h. The tables of sequences and PC scan codes are here, and
// nothing else.
#include "platform/posix/key_decoding.h"

namespace korvalt {
namespace {

constexpr std::uint8_t kEscape = 27;

// Bytes taken after "ESC [" before a sequence without a final byte is given up.
constexpr int kControlSequenceBound = 32;

// --- The PC scan codes of the keys that send escape sequences ---

constexpr std::uint8_t kScanF1 = 0x3B;
constexpr std::uint8_t kScanShiftTab = 0x0F;

// The final byte of "ESC [ x" and "ESC O x": cursor keys, Home and End, F1 to F4.
struct FinalKey {
  char last; // the sequence's last byte
  std::uint8_t scan;
};
constexpr FinalKey kFinalKeys[] = {
    {'A', 0x48}, // Up
    {'B', 0x50}, // Down
    {'C', 0x4D}, // Right
    {'D', 0x4B}, // Left
    {'H', 0x47}, // Home
    {'F', 0x4F}, // End
    {'P', 0x3B}, // F1
    {'Q', 0x3C}, // F2
    {'R', 0x3D}, // F3
    {'S', 0x3E}, // F4
};

// "ESC [ n ~" by its number n: editing keys and F1 to F12; 0 for no key.
constexpr std::uint8_t kNumberedKeys[] = {
    0,    0x47, 0x52, 0x53, 0x4F, 0x49, 0x51, 0x47, 0x4F, 0,    // 0-9: Home Insert Delete End PgUp PgDn Home End
    0,    0x3B, 0x3C, 0x3D, 0x3E, 0x3F, 0,    0x40, 0x41, 0x42, // 10-19: F1-F5, F6-F8
    0x43, 0x44, 0,    0x85, 0x86,                               // 20-24: F9 F10, F11 F12
};

// Alt with a letter, a digit, minus or equals, sent as ESC and the key.
std::uint8_t AltScan(std::uint8_t key) {
  // The PC scan codes of the letter keys a to z.
  constexpr std::uint8_t kLetterScans[26] = {0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22, 0x23, 0x17,
                                             0x24, 0x25, 0x26, 0x32, 0x31, 0x18, 0x19, 0x10, 0x13,
                                             0x1F, 0x14, 0x16, 0x2F, 0x11, 0x2D, 0x15, 0x2C};
  if (key >= 'a' && key <= 'z') return kLetterScans[key - 'a'];
  if (key >= 'A' && key <= 'Z') return kLetterScans[key - 'A'];
  if (key >= '1' && key <= '9') return static_cast<std::uint8_t>(0x78 + (key - '1'));
  if (key == '0') return 0x81;
  if (key == '-') return 0x82;
  if (key == '=') return 0x83;
  return 0;
}

std::uint8_t FinalScan(std::uint8_t last) {
  for (const FinalKey& key : kFinalKeys) {
    if (static_cast<std::uint8_t>(key.last) == last) return key.scan;
  }
  return 0;
}

KeyStroke ScanKey(std::uint8_t scan) { return {0, scan}; }

KeyDecoder::Step Done(KeyStroke key) { return {true, key}; }

// The continuation bytes that a UTF-8 lead byte announces.
int ContinuationsOf(std::uint8_t lead) {
  if (lead >= 0xC2 && lead <= 0xDF) return 1;
  if (lead >= 0xE0 && lead <= 0xEF) return 2;
  if (lead >= 0xF0 && lead <= 0xF4) return 3;
  return 0;
}

} // namespace

KeyDecoder::Step KeyDecoder::More(State state) {
  state_ = state;
  return {};
}

KeyDecoder::Step KeyDecoder::Begin(std::uint8_t first) {
  if (first == kEscape) return More(State::AfterEscape);
  return CharacterRestOf(first, {first, 0});
}

// On a terminal whose input is UTF-8 (IUTF8), a character key sends its
// character as several bytes (an umlaut two, the euro sign three): the
// continuation bytes that the lead byte announces are taken too, and no more,
// so that none is left for the next reader and nothing of the next key is
// taken. The keystroke is given by its lead byte. A terminal's input cannot be
// looked at without taking it, so a byte that turns out not to continue the
// character (text that is not UTF-8 from a terminal that says it is) ends the
// keystroke and goes with it. A terminal that is not in UTF-8 mode sends one
// byte per character, and only that byte is taken.
KeyDecoder::Step KeyDecoder::CharacterRestOf(std::uint8_t lead, KeyStroke key) {
  rest_ = utf8_ ? ContinuationsOf(lead) : 0;
  if (rest_ == 0) return Done(key);
  pending_ = key;
  return More(State::CharacterRest);
}

KeyDecoder::Step KeyDecoder::Next(std::optional<std::uint8_t> byte) {
  switch (state_) {
    case State::AfterEscape: return AfterEscape(byte, false);
    case State::AfterMeta: return AfterEscape(byte, true);
    case State::SingleShift:
      if (!byte) return Done(ScanKey(AltScan('O')));
      return Done(ScanKey(FinalScan(*byte)));
    case State::ControlStart:
      if (!byte) return Done(ScanKey(AltScan('[')));
      // "ESC [ [" and one more byte is the Linux console's F1 to F5.
      if (*byte == '[') return More(State::LinuxFunction);
      return ControlByte(*byte);
    case State::LinuxFunction:
      if (!byte || *byte < 'A' || *byte > 'E') return Done({});
      return Done(ScanKey(static_cast<std::uint8_t>(kScanF1 + (*byte - 'A'))));
    case State::ControlSequence:
      if (!byte || ++taken_ >= kControlSequenceBound) return Done({});
      return ControlByte(*byte);
    case State::CharacterRest:
      if (!byte || (*byte & 0xC0) != 0x80 || --rest_ == 0) return Done(pending_);
      return {};
  }
  return Done({});
}

// After ESC: nothing within the wait is the Escape key itself; "[" begins a
// control sequence, "O" a single shift with one byte; any other byte is Alt
// with that key.
KeyDecoder::Step KeyDecoder::AfterEscape(std::optional<std::uint8_t> byte, bool afterMeta) {
  if (!byte) return Done({kEscape, 0});
  if (*byte == '[') return More(State::ControlStart);
  // ESC ahead of a whole sequence: a terminal that sends Meta as a prefix
  // (Alt with a cursor or function key). The sequence behind it is taken
  // whole and gives the key; one prefix is all a key has.
  if (*byte == kEscape && !afterMeta) return More(State::AfterMeta);
  if (*byte == 'O') return More(State::SingleShift);
  // Alt with a character of several bytes sends Escape and the whole
  // character: its continuation bytes belong to this keystroke too.
  return CharacterRestOf(*byte, ScanKey(AltScan(*byte)));
}

// A byte after "ESC [": parameter bytes (0x30-0x3F) and intermediate bytes
// (0x20-0x2F) up to a final byte (0x40-0x7E). A byte out of those ranges, or
// a wait that runs out, ends the sequence as an unknown key.
KeyDecoder::Step KeyDecoder::ControlByte(std::uint8_t byte) {
  if (byte >= 0x40 && byte <= 0x7E) {
    if (byte == '~') {
      const bool known = plain_ && !noParameter_ && number_ < static_cast<int>(sizeof kNumberedKeys);
      return Done(ScanKey(known ? kNumberedKeys[number_] : 0));
    }
    // The key without modifiers: no parameter, or the parameter 1.
    if (!plain_ || (!noParameter_ && number_ != 1)) return Done({});
    if (byte == 'Z') return Done(ScanKey(noParameter_ ? kScanShiftTab : 0));
    return Done(ScanKey(FinalScan(byte)));
  }
  if (byte < 0x20 || byte > 0x3F) return Done({});
  if (byte >= '0' && byte <= '9') {
    noParameter_ = false;
    if (number_ < 1000) number_ = number_ * 10 + (byte - '0');
  } else {
    plain_ = false;
  }
  return More(State::ControlSequence);
}

} // namespace korvalt
