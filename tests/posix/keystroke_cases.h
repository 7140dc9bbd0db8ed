// The keystrokes that a terminal sends, as bytes typed and the key they
// give, with what of the typed bytes must stay for the next reader: one
// table for the key decoding on bytes and for the console on a terminal.
#pragma once

#include <cstdint>
#include <ostream>
#include <string_view>

#include "runtime/platform.h"

namespace korvalt::testing {

struct KeystrokeCase {
  const char* name;
  std::string_view bytes;
  KeyStroke key;
  bool alone = false;          // the next key can only be told apart when typed later
  bool utf8 = false;           // the terminal's input is in UTF-8 mode (IUTF8)
  std::string_view leftover{}; // the typed bytes that must stay for the next reader
};

inline void PrintTo(const KeystrokeCase& c, std::ostream* os) { *os << c.name; }

inline constexpr std::uint8_t kUp = 0x48, kDown = 0x50, kLeft = 0x4B, kRight = 0x4D;
inline constexpr std::uint8_t kHome = 0x47, kEnd = 0x4F, kPgUp = 0x49, kPgDn = 0x51, kInsert = 0x52, kDelete = 0x53;

inline const KeystrokeCase kKeystrokes[] = {
    {"LetterA", "a", {'a', 0}},
    {"CapitalQ", "Q", {'Q', 0}},
    {"Enter", "\r", {13, 0}},
    {"CtrlC", "\x03", {3, 0}},
    {"CtrlZ", "\x1a", {26, 0}},
    {"CtrlBackslash", "\x1c", {28, 0}},
    {"Backspace", "\x7f", {127, 0}},
    {"ByteAbove127", "\xe4", {0xE4, 0}},
    // A terminal not in UTF-8 mode sends one byte per character: the bytes
    // after the first are further keys, left byte for byte.
    {.name = "ByteAbove127ThenLetters", .bytes = "\xe4" "bc", .key = {0xE4, 0}, .leftover = "bc"},
    {.name = "ByteAbove127ThenAUtf8Character", .bytes = "\xe4\xc3\xa4" "c", .key = {0xE4, 0},
     .leftover = "\xc3\xa4" "c"},
    {.name = "LeadByteOfAnotherTerminal", .bytes = "\xc3\xa4", .key = {0xC3, 0}, .leftover = "\xa4"},
    // On a UTF-8 terminal a character is taken whole, and no more of what follows.
    {.name = "TwoByteCharacter", .bytes = "\xc3\xa4", .key = {0xC3, 0}, .utf8 = true},
    {.name = "ThreeByteCharacter", .bytes = "\xe2\x82\xac", .key = {0xE2, 0}, .utf8 = true},
    {.name = "FourByteCharacter", .bytes = "\xf0\x9f\x98\x80", .key = {0xF0, 0}, .utf8 = true},
    {.name = "TwoByteCharacterThenAnother", .bytes = "\xc3\xa4\xc3\xb6", .key = {0xC3, 0}, .utf8 = true,
     .leftover = "\xc3\xb6"},
    {.name = "ByteBelowC2OnAUtf8Terminal", .bytes = "\xa4" "b", .key = {0xA4, 0}, .utf8 = true, .leftover = "b"},
    // Text that is not UTF-8 from a terminal that says it is: the byte that
    // cannot continue the character is taken with it, and nothing more.
    {.name = "BrokenCharacterOnAUtf8Terminal", .bytes = "\xe4" "bc", .key = {0xE4, 0}, .utf8 = true,
     .leftover = "c"},
    {"MetaUp", "\x1b\x1b[A", {0, kUp}},
    {"MetaF1", "\x1b\x1b[11~", {0, 0x3B}},
    {"EscapeAlone", "\x1b", {27, 0}, true},
    {"UpCsi", "\x1b[A", {0, kUp}},
    {"DownCsi", "\x1b[B", {0, kDown}},
    {"RightCsi", "\x1b[C", {0, kRight}},
    {"LeftCsi", "\x1b[D", {0, kLeft}},
    {"UpSs3", "\x1bOA", {0, kUp}},
    {"DownSs3", "\x1bOB", {0, kDown}},
    {"RightSs3", "\x1bOC", {0, kRight}},
    {"LeftSs3", "\x1bOD", {0, kLeft}},
    {"HomeCsi", "\x1b[H", {0, kHome}},
    {"HomeSs3", "\x1bOH", {0, kHome}},
    {"HomeTilde1", "\x1b[1~", {0, kHome}},
    {"HomeTilde7", "\x1b[7~", {0, kHome}},
    {"EndCsi", "\x1b[F", {0, kEnd}},
    {"EndSs3", "\x1bOF", {0, kEnd}},
    {"EndTilde4", "\x1b[4~", {0, kEnd}},
    {"EndTilde8", "\x1b[8~", {0, kEnd}},
    {"PageUp", "\x1b[5~", {0, kPgUp}},
    {"PageDown", "\x1b[6~", {0, kPgDn}},
    {"Insert", "\x1b[2~", {0, kInsert}},
    {"Delete", "\x1b[3~", {0, kDelete}},
    {"F1Ss3", "\x1bOP", {0, 0x3B}},
    {"F2Ss3", "\x1bOQ", {0, 0x3C}},
    {"F3Ss3", "\x1bOR", {0, 0x3D}},
    {"F4Ss3", "\x1bOS", {0, 0x3E}},
    {"F1Tilde", "\x1b[11~", {0, 0x3B}},
    {"F4Tilde", "\x1b[14~", {0, 0x3E}},
    {"F1LinuxConsole", "\x1b[[A", {0, 0x3B}},
    {"F5LinuxConsole", "\x1b[[E", {0, 0x3F}},
    {"F5", "\x1b[15~", {0, 0x3F}},
    {"F6", "\x1b[17~", {0, 0x40}},
    {"F7", "\x1b[18~", {0, 0x41}},
    {"F8", "\x1b[19~", {0, 0x42}},
    {"F9", "\x1b[20~", {0, 0x43}},
    {"F10", "\x1b[21~", {0, 0x44}},
    {"F11", "\x1b[23~", {0, 0x85}},
    {"F12", "\x1b[24~", {0, 0x86}},
    {"ShiftTab", "\x1b[Z", {0, 0x0F}},
    {"ShiftTabWithAParameter", "\x1b[1Z", {0, 0}},
    {"AltX", "\x1bx", {0, 0x2D}},
    // The first and the last letter of the table of letter keys, either case.
    {"AltA", "\x1b" "a", {0, 0x1E}},
    {"AltZ", "\x1bz", {0, 0x2C}},
    {"AltCapitalZ", "\x1bZ", {0, 0x2C}},
    {"Alt1", "\x1b" "1", {0, 0x78}},
    {"Alt9", "\x1b" "9", {0, 0x80}},
    {"Alt0", "\x1b" "0", {0, 0x81}},
    {"AltMinus", "\x1b-", {0, 0x82}},
    {"AltEquals", "\x1b=", {0, 0x83}},
    {"UnknownNumbered", "\x1b[99~", {0, 0}},
    {"CtrlUpWithModifier", "\x1b[1;5A", {0, 0}},
    {"UnknownPrivateSequence", "\x1b[?25h", {0, 0}},
    {"UnknownSs3", "\x1bOx", {0, 0}},
    // The edges of the rules, each a byte to either side of a bound.
    {.name = "C1IsNoLeadByte", .bytes = "\xc1" "b", .key = {0xC1, 0}, .utf8 = true, .leftover = "b"},
    {.name = "ThreeByteCharacterFromE0", .bytes = "\xe0\xa4\x85", .key = {0xE0, 0}, .utf8 = true},
    {.name = "F5IsNoLeadByte", .bytes = "\xf5" "b", .key = {0xF5, 0}, .utf8 = true, .leftover = "b"},
    {.name = "AltWithATwoByteCharacter", .bytes = "\x1b\xc3\xa4", .key = {0, 0}, .utf8 = true},
    // One Meta prefix is all a key has: the third Escape is Alt with Escape.
    {.name = "MetaPrefixOnlyOnce", .bytes = "\x1b\x1b\x1b[A", .key = {0, 0}, .leftover = "[A"},
    {"LinuxConsoleBeyondF5", "\x1b[[F", {0, 0}},
    {"NumberedKeyJustPastTheTable", "\x1b[25~", {0, 0}},
    {"NumberedKeyBeyondTheTable", "\x1b[113~", {0, 0}},
    {"UpWithTheParameter1", "\x1b[1A", {0, kUp}},
    {"PrivateParameterBeforeTheFinal", "\x1b[?1A", {0, 0}},
    {.name = "ControlByteInsideASequence", .bytes = "\x1b[\x1f" "A", .key = {0, 0}, .leftover = "A"},
};

} // namespace korvalt::testing
