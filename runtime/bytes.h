// The bytes that the core names, and its one upper-casing rule. The tool makes
// no character-set conversion anywhere: a to z become A to Z in the command
// tail and in file names, and every other byte, those from 128 up included,
// passes unchanged. Console output ends its lines with a carriage return and
// a line feed.
#pragma once

#include <cstdint>

namespace korvalt {

inline constexpr std::uint8_t kZeroByte = 0;
inline constexpr std::uint8_t kTab = 9;
inline constexpr std::uint8_t kLineFeed = 10;
inline constexpr std::uint8_t kCarriageReturn = 13;
inline constexpr std::uint8_t kBlank = 32; // also the first byte that is not a control byte

// a to z become the matching capital letter (the byte less 32); every other
// byte is given back unchanged.
constexpr std::uint8_t UpperCase(std::uint8_t byte) {
  return (byte >= 'a' && byte <= 'z') ? static_cast<std::uint8_t>(byte - ('a' - 'A')) : byte;
}

// The same rule on a character of a text.
constexpr char UpperCase(char c) {
  return static_cast<char>(UpperCase(static_cast<std::uint8_t>(c)));
}

} // namespace korvalt
