// The key decoding on bytes alone, with no terminal: every keystroke of the
// shared table gives its key and takes exactly its own bytes, and the waits
// that run out (no further byte came) end each kind of sequence as the
// terminal's reader would see it end.
#include "platform/posix/key_decoding.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

#include "tests/posix/keystroke_cases.h"

namespace korvalt {

static bool operator==(const KeyStroke& a, const KeyStroke& b) { return a.character == b.character && a.scan == b.scan; }

static void PrintTo(const KeyStroke& key, std::ostream* os) {
  *os << "{" << int{key.character} << ", 0x" << std::hex << int{key.scan} << std::dec << "}";
}

namespace testing {
namespace {

struct Decoded {
  KeyStroke key;
  std::size_t taken = 0; // the bytes that the keystroke took
  bool whole = false;    // the decoder ended the keystroke
};

// Feeds the bytes one at a time as the decoder asks for them; once they run
// out, each further ask is a wait that ran out. A decoder that neither ends
// nor asks for a bounded number of bytes is a fault.
Decoded Decode(std::string_view bytes, bool utf8) {
  KeyDecoder decoder(utf8);
  Decoded decoded;
  KeyDecoder::Step step = decoder.Begin(static_cast<std::uint8_t>(bytes[0]));
  decoded.taken = 1;
  for (int asks = 0; !step.done && asks < 100; ++asks) {
    std::optional<std::uint8_t> next;
    if (decoded.taken < bytes.size()) next = static_cast<std::uint8_t>(bytes[decoded.taken++]);
    step = decoder.Next(next);
  }
  decoded.key = step.key;
  decoded.whole = step.done;
  return decoded;
}

class KeyDecoding : public ::testing::TestWithParam<KeystrokeCase> {};

// The table's bytes with a further key behind them (the letter z), as the
// console test types them, unless the keystroke can only end by a wait.
TEST_P(KeyDecoding, GivesTheKeyAndTakesOnlyItsBytes) {
  const KeystrokeCase& c = GetParam();
  const std::string typed = std::string(c.bytes) + (c.alone ? "" : "z");
  const Decoded decoded = Decode(typed, c.utf8);
  ASSERT_TRUE(decoded.whole);
  EXPECT_EQ(decoded.key, c.key);
  EXPECT_EQ(decoded.taken, c.bytes.size() - c.leftover.size());
}

INSTANTIATE_TEST_SUITE_P(Keys, KeyDecoding, ::testing::ValuesIn(kKeystrokes),
                         [](const auto& row) { return std::string(row.param.name); });

// A keystroke whose next byte does not come within the wait ends where it
// stands: every byte given is taken, and the key is what the bytes so far
// make.
struct WaitCase {
  const char* name;
  std::string_view bytes;
  KeyStroke key;
  bool utf8 = false;
};

void PrintTo(const WaitCase& c, std::ostream* os) { *os << c.name; }

class KeyDecodingWait : public ::testing::TestWithParam<WaitCase> {};

TEST_P(KeyDecodingWait, EndsTheKeystrokeWhereItStands) {
  const WaitCase& c = GetParam();
  const Decoded decoded = Decode(c.bytes, c.utf8);
  ASSERT_TRUE(decoded.whole);
  EXPECT_EQ(decoded.key, c.key);
  EXPECT_EQ(decoded.taken, c.bytes.size());
}

INSTANTIATE_TEST_SUITE_P(
    Keys, KeyDecodingWait,
    ::testing::Values(WaitCase{"Escape", "\x1b", {27, 0}},
                      // Alt with the bracket and with O: their sequences never came.
                      WaitCase{"AltBracket", "\x1b[", {0, 0x00}},
                      WaitCase{"AltO", "\x1bO", {0, 0x18}},
                      WaitCase{"MetaAlone", "\x1b\x1b", {27, 0}},
                      WaitCase{"LinuxConsoleFunctionKeyCutShort", "\x1b[[", {0, 0}},
                      WaitCase{"NumberedKeyCutShort", "\x1b[1", {0, 0}},
                      WaitCase{"NumberedKeyCutBeforeItsTilde", "\x1b[15", {0, 0}},
                      WaitCase{"CharacterCutShort", "\xe2\x82", {0xE2, 0}, true},
                      WaitCase{"AltWithACharacterCutShort", "\x1b\xc3", {0, 0}, true},
                      WaitCase{"LeadByteAloneOnAUtf8Terminal", "\xf0", {0xF0, 0}, true}),
    [](const auto& row) { return std::string(row.param.name); });

// A control sequence that never reaches its final byte is given up after 32
// bytes behind "ESC [": the 33rd byte is taken with it (it was read to learn
// that the sequence went on), and nothing more.
TEST(KeyDecodingBound, AControlSequenceWithoutAnEndIsGivenUpAfterItsBound) {
  const std::string endless = "\x1b[" + std::string(60, '1');
  const Decoded decoded = Decode(endless, false);
  ASSERT_TRUE(decoded.whole);
  EXPECT_EQ(decoded.key, (KeyStroke{0, 0}));
  EXPECT_EQ(decoded.taken, 2u + 33u);
  // One byte short of the bound, the final byte still counts.
  const Decoded within = Decode("\x1b[" + std::string(30, '0') + "1~", false);
  ASSERT_TRUE(within.whole);
  EXPECT_EQ(within.key, (KeyStroke{0, 0x47})); // Home: parameter 1
  EXPECT_EQ(within.taken, 2u + 32u);
}

} // namespace
} // namespace testing
} // namespace korvalt
