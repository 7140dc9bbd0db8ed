// The next header position: windows as a read delivers them (the text, then
// zero bytes up to 80) with the position they were read at, and the position
// or run error each gives; the line-feed search over the whole window; and
// walks over batches of articles, made here with the line ends and bytes that
// real news carries, and over a folder of real articles where there is one.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "count/header_scan.h"
#include "tests/core/scan_test_support.h"

namespace korvalt::testing {
namespace {

using namespace std::string_literals;

struct PositionCase {
  const char* what;
  std::string text; // the window's first bytes; zero bytes follow up to 80
  std::int32_t position;
  Outcome<std::int32_t> want;
};

std::string Letters(std::size_t count) { return std::string(count, 'c'); }

const std::vector<PositionCase> kPositionCases = {
    {"plain header", "#! rnews 1234\nPath: a!b\n", 1, Long(1249)},
    {"carriage return and line feed", "#! rnews 1234\r\nPath: a!b\r\n", 1, Long(1250)},
    {"blanks ahead of the length", "#! rnews    56\nPath: x\n", 1249, Long(1320)},
    {"length runs on into the article", "#! rnews 1234\n5678 words\n", 1, Long(12345693)},
    {"two numbers on the header line", "#! rnews 1234 5678\nPath: x\n", 1, Long(12345698)},
    {"article begins with Date", "#! rnews 1234\nDate: today\n", 1, Long(1249)},
    {"article begins with E5", "#! rnews 1234\nE5 is a key\n", 1, Long(123400015)},
    {"article begins with a point and 5", "#! rnews 1234\n.5 more\n", 1, Long(1249)},
    {"1235.5 rounds to even", "#! rnews 1235\n.5 more\n", 1, Long(1251)},
    {"no line feed in the window", "#! rnews 300 " + Letters(67), 1, Long(301)},
    {"window begins with a line feed", "\n#! rnews 1234\nPath: x\n", 1000, Long(2235)},
    {"80 zero bytes at the end of the file", "", 1669, Long(1669)},
    {"negative length", "#! rnews -20\nPath: x\n", 1, Long(-6)},
    {"12.5 gives 12", "#! rnews 12.5\n", 1, Long(27)},
    {"13.5 gives 14", "#! rnews 13.5\n", 1, Long(29)},
    {"0.5 gives 0", "#! rnews 0.5\n", 1, Long(14)},
    {"1E3", "#! rnews 1E3\n", 1, Long(1014)},
    {"12e2", "#! rnews 12e2\n", 1, Long(1215)},
    {"1D-2", "#! rnews 1D-2\n", 1, Long(15)},
    {"1 E 5 with blanks", "#! rnews 1 E 5\n", 1, Long(100016)},
    {"largest length wraps the sum", "#! rnews 2147483647\nPath: x\n", 1, Long(-2147483628)},
    {"length beyond the long range", "#! rnews 2147483648\nPath: x\n", 1, Fails<std::int32_t>(errors::Overflow)},
    {"71 digits", "#! rnews " + std::string(71, '9'), 1, Fails<std::int32_t>(errors::Overflow)},
    {"sum wraps around", "#! rnews 1000\nPath: x\n", 2147483000, Long(-2147483282)},
    {"40000 before a percent sign", "#! rnews 40000\n%Path\n", 1, Fails<std::int32_t>(errors::TypeMismatch)},
    {"4000 before a percent sign", "#! rnews 4000\n%Path\n", 1, Long(4015)},
    {"3000000000 before an ampersand", "#! rnews 3000000000&\n", 1, Fails<std::int32_t>(errors::TypeMismatch)},
    {"sign and blank", "#! rnews - 12\n", 1, Long(3)},
    {"two signs", "#! rnews --5\n", 1, Long(14)},
    {"two points", "#! rnews 1.2.3\n", 1, Long(17)},
    {"a point alone", "#! rnews .\n", 1, Long(12)},
    {"zero byte ends the number", "#! rnews 12\0"s "34\n", 1, Long(28)},
    {"hexadecimal length", "#! rnews &H10\n", 1, Long(31)},
    {"octal length", "#! rnews &17\n", 1, Long(29)},
    {"carriage return ahead of the ampersand", "#! rnews \r&H10\n", 1, Long(16)},
    {"zero length before E401", "#! rnews 0\nE401 x\n", 1, Long(12)},
    {"too wide a hexadecimal length", "#! rnews &H123456789\n", 1, Fails<std::int32_t>(errors::Overflow)},
    {"hexadecimal length passes & as negative", "#! rnews &HFFFFFFFF&\n", 100, Long(120)},
    {"line feed among the first nine bytes", "#!\nrnews 77\n", 1, Long(81)},
    {"the first of two line feeds among the first nine", "\n\n rnews 5\nPath", 1, Long(7)},
    {"radix form runs not on into the article", "#! rnews &H1\n2\n", 1, Long(15)},
};

void PrintTo(const PositionCase& row, std::ostream* os) {
  *os << row.what << ": " << Shown(row.text) << " at " << row.position;
}

// The case's description as a test name: its words capitalised and joined, a
// point and a minus sign spelled out.
std::string PositionCaseName(const ::testing::TestParamInfo<PositionCase>& info) {
  std::string name;
  bool word_start = true;
  for (const char* c = info.param.what; *c != '\0'; ++c) {
    if (*c == '.' || *c == '-') {
      name += *c == '.' ? "Point" : "Minus";
      word_start = true;
    } else if (std::isalnum(static_cast<unsigned char>(*c))) {
      name += word_start ? static_cast<char>(std::toupper(static_cast<unsigned char>(*c))) : *c;
      word_start = false;
    } else {
      word_start = true;
    }
  }
  return name;
}

class NextHeaderPositionOf : public ::testing::TestWithParam<PositionCase> {};

TEST_P(NextHeaderPositionOf, GivesFPlusPPlusL) {
  const PositionCase& row = GetParam();
  ASSERT_LE(row.text.size(), kHeaderWindowSize);
  ExpectOutcome(NextHeaderPosition(WindowOf(row.text), row.position), row.want);
  ExpectOutcome(NextHeaderPositionByFullScan(WindowOf(row.text), row.position), row.want);
}

INSTANTIATE_TEST_SUITE_P(Windows, NextHeaderPositionOf, ::testing::ValuesIn(kPositionCases), PositionCaseName);

// The window need not hold zero bytes after the text: a full window of 80
// characters without a line feed and a length that ends at the window's end.
TEST(NextHeaderPosition, ScansTheLengthUpToTheLastByte) {
  HeaderWindow window;
  window.fill(' ');
  const std::string digits = "123";
  for (std::size_t i = 0; i < digits.size(); ++i) window[77 + i] = static_cast<std::uint8_t>(digits[i]);
  ExpectOutcome(NextHeaderPosition(window, 5), Long(128));
  window[79] = '\n';
  ExpectOutcome(NextHeaderPosition(window, 5), Long(5 + 80 + 12));
}

TEST(FindLineFeed, GivesTheFirstLineFeedOfTheWholeWindow) {
  struct Case {
    std::string text;
    std::uint16_t want;
  };
  const Case cases[] = {
      {"", 0},
      {"#! rnews 300 no line end", 0},
      {"\n", 1},
      {"#!\nrnews", 3},                       // among the first nine bytes
      {"#! rnews 1234\n", 14},
      {"#! rnews 1234\r\n", 15},
      {"#! rnews 1\n2\n", 11},
      {std::string(79, 'x') + "\n", 80},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(Shown(row.text));
    EXPECT_EQ(FindLineFeed(WindowOf(row.text)), row.want);
  }
}

// The window of a header and a length field, the field written from the
// tenth byte on or, right-aligned, so that it ends with the window's last
// byte (blanks fill the bytes between).
HeaderWindow FieldWindow(std::string_view header, std::string_view field, bool at_the_end) {
  std::string text(header);
  if (at_the_end && text.size() + field.size() < kHeaderWindowSize) {
    text.append(kHeaderWindowSize - text.size() - field.size(), ' ');
  }
  text += field;
  return WindowOf(text);
}

// The step's short road for a plain length against the full steps, on
// windows made around the road's edges: one to eleven digits after no blank,
// blanks or a tab; the line ends the road takes and some it does not; every
// byte value after the line end, followed by nothing, a digit, a blank and a
// digit, or letters; the field also placed at the window's end, so that the
// line end and the byte after it are its last bytes or run out of it, and
// behind headers whose first nine bytes hold a line feed. Each window must
// give the same next position or run error both ways, at a small position and
// at one where the sum wraps.
TEST(NextHeaderPosition, ShortRoadGivesWhatTheFullScanGives) {
  std::vector<std::string> numbers;
  for (std::size_t digits = 1; digits <= 11; ++digits) numbers.push_back(std::string(digits, '9'));
  for (const char* number : {"0", "00000000012", "100000000", "1000000000", "2147483647", "2147483648", "4294967295"}) {
    numbers.push_back(number);
  }
  const char* const leads[] = {"", " ", "   ", "\t"};
  const char* const line_ends[] = {"\n", "\r\n", "", " \n", "\r", "\r\r\n", "\n\r", "\n\n", "\t\n"};
  const char* const tails[] = {"", "5", " 7", "ath: a!b"};
  const char* const headers[] = {"#! rnews ", "#!\nrnews ", "\n! rnews ", "#! rnews\n"};
  int decided = 0;
  const auto expect_agreement = [&](std::string_view header, const std::string& field, bool at_the_end) {
    const HeaderWindow window = FieldWindow(header, field, at_the_end);
    ExpectPlainLengthAgrees(window);
    for (const std::int32_t position : {1, 2147483000}) ExpectStepAgreesWithFullScan(window, position);
    if (ReadPlainLength(window).decided) ++decided;
    if (::testing::Test::HasFailure()) {
      ADD_FAILURE() << "header " << Shown(header) << ", field " << Shown(field) << (at_the_end ? " at the window's end" : "");
      return false;
    }
    return true;
  };
  for (const std::string& number : numbers) {
    for (const char* lead : leads) {
      for (const char* line_end : line_ends) {
        for (int byte = 0; byte < 256; ++byte) {
          const std::string ended = lead + number + line_end + std::string(1, static_cast<char>(byte));
          for (const char* tail : tails) {
            if (!expect_agreement(headers[0], ended + tail, false)) return;
          }
          if (!expect_agreement(headers[0], ended, true)) return;
          if (!expect_agreement(headers[0], lead + number + line_end, true)) return;
          for (const char* header : headers) {
            if (!expect_agreement(header, ended + "ath", false)) return;
          }
        }
      }
    }
  }
  EXPECT_GT(decided, 0) << "no window took the short road";
}

// The short road decides a plain length only when the byte after its line end
// proves that the number ended there; every other window is left to the full
// scan. A field is written from the window's tenth byte on, zero bytes after
// it, or so that it ends with the window's last byte: the road must not look
// beyond the window, and behind blanks that leave fewer than twelve bytes for
// the digits and the line end it leaves the field to the full scan.
TEST(ReadPlainLength, DecidesOnlyWhereTheNumberProvablyEnded) {
  struct Case {
    std::string field;
    bool decided;
    std::int32_t length = 0;
    std::uint16_t line_feed = 0; // the window's first, counted from 1
    bool at_the_end = false;
  };
  const Case cases[] = {
      {"1234\nPath: a!b", true, 1234, 14},
      {"1234\r\nPath: a!b", true, 1234, 15},
      {"   56\nX", true, 56, 15},
      {"0\nP", true, 0, 11},
      {"000000000\nP", true, 0, 19},
      {"123456789\nP", true, 123456789, 19},
      {"999999999\nP", true, 999999999, 19},
      {"1234\n\0"s, true, 1234, 14},          // a zero byte ends the number
      {"12\n", true, 12, 12},                  // and so do the zero bytes after the field
      {"1234\n-5", true, 1234, 14},            // a sign after the mantissa ends it
      {"1234\n+5", true, 1234, 14},
      {"1234\n\xC4rger", true, 1234, 14},      // bytes from 128 on are no letters of the scan
      {"1234\n@", true, 1234, 14},
      {"1234\n[", true, 1234, 14},
      {"1234\nFrom", true, 1234, 14},
      {"1234\ncmsg", true, 1234, 14},
      {"1234\n5678 x", false},               // the number runs on into the article
      {"1234\n 5", false},
      {"1234\n\t5", false},
      {"1234\n\n5", false},
      {"1234\n\r5", false},
      {"1234\nDate: x", false},               // an exponent letter, whatever follows it
      {"1234\ndate", false},
      {"1234\nE5", false},
      {"1234\ne5", false},
      {"1234\n.5", false},
      {"1234\n%", false},                     // the type marks
      {"1234\n&", false},
      {"1234\n!", false},
      {"1234\n#", false},
      {"1234567890\nP", false},               // ten digits may leave the long integer's range
      {"12 \nP", false},                      // a blank after the digits
      {"12\r\r\nP", false},
      {"12\n", false, 0, 0, true},            // no byte after the line feed in the window
      {"12\r\n", false, 0, 0, true},
      {"12\nPath: abc", true, 12, 71, true},   // twelve bytes after the blanks
      {"12\nPath: ab", false, 0, 0, true},    // eleven: left to the full scan
      {"12", false},
      {"12\rP", false},                       // a carriage return without a line feed
      {"\t12\nP", false},                     // only blanks lead a plain length
      {"\n12\nP", false},
      {"+12\nP", false},
      {"-12\nP", false},
      {"&H10\nP", false},
      {"1.5\nP", false},
      {"1E3\nP", false},
      {"", false},
      {"\n", false},
      {"  \nP", false},                       // no digit
      {":\nP", false},                        // the bytes either side of the digits
      {"/\nP", false},
      {std::string(71, ' '), false},           // blanks up to the window's end
  };
  for (const Case& row : cases) {
    const HeaderWindow window = FieldWindow("#! rnews ", row.field, row.at_the_end);
    SCOPED_TRACE("field " + Shown(row.field) + (row.at_the_end ? " at the window's end" : ""));
    const PlainLength plain = ReadPlainLength(window);
    ASSERT_EQ(plain.decided, row.decided);
    if (row.decided) {
      EXPECT_EQ(plain.length, row.length);
      EXPECT_EQ(plain.lineFeed, row.line_feed);
    }
    ExpectPlainLengthAgrees(window);
  }
}

// The window's first line feed, wherever it stands among the nine bytes before
// the length text, alone there or before a second one, is the one the short
// road gives.
TEST(ReadPlainLength, GivesTheFirstLineFeedOfTheFirstNineBytes) {
  for (std::size_t first = 0; first < 9; ++first) {
    for (const std::size_t second : {first, std::size_t{8}}) {
      std::string header = "#! rnews ";
      header[first] = '\n';
      header[second] = '\n';
      const PlainLength plain = ReadPlainLength(WindowOf(header + "5\nPath"));
      SCOPED_TRACE("header " + Shown(header));
      ASSERT_TRUE(plain.decided);
      EXPECT_EQ(plain.lineFeed, first + 1);
    }
  }
}

// An article of a batch and the header line in front of it.
struct Article {
  std::string bytes;
  const char* line_end = "\n"; // of the header line
};

// The articles, each behind its header line, walked the way a run walks a
// batch: every next position must be the real start of the next header, and
// the window past the end of the batch must leave the position where it is.
void ExpectTheWalkFindsEveryHeader(const std::vector<Article>& articles) {
  std::string batch;
  std::vector<std::int32_t> starts;
  for (const Article& article : articles) {
    starts.push_back(static_cast<std::int32_t>(batch.size() + 1));
    batch += "#! rnews " + std::to_string(article.bytes.size()) + article.line_end + article.bytes;
  }
  const auto end_of_batch = static_cast<std::int32_t>(batch.size() + 1);
  starts.push_back(end_of_batch);

  std::int32_t position = 1;
  for (std::size_t i = 0; i + 1 < starts.size(); ++i) {
    ASSERT_EQ(position, starts[i]) << "header of article " << i;
    const auto at = static_cast<std::size_t>(position - 1);
    const StepResult<std::int32_t> next = NextHeaderPosition(WindowOf(std::string_view(batch).substr(at)), position);
    ASSERT_TRUE(next.ok()) << "article " << i << " gives " << ErrorName(next.status.error);
    position = next.value;
  }
  EXPECT_EQ(position, end_of_batch);
  ExpectOutcome(NextHeaderPosition(WindowOf(""), position), Long(end_of_batch));
}

std::string LongBody(std::size_t lines) {
  std::string body;
  for (std::size_t i = 0; i < lines; ++i) body += "Line " + std::to_string(i) + " of a long article body.\n";
  return body;
}

// Articles as news carries them. The ones shorter than the window put the
// next header, and the one after it, into the window read at their own
// header; the last one is short, so that the window read at its header runs
// past the end of the batch.
const std::vector<Article> kMadeArticles = {
    {"Path: news.example.com!not-for-mail\r\nNewsgroups: example.test\r\nSubject: CR LF line ends\r\n\r\n"
     "First line.\r\nSecond line.\r\n"},
    {"Path: news.example.com!not-for-mail\r\nSubject: header line ends CR LF too\r\n\r\nbody\r\n", "\r\n"},
    {"Path: a!b\nSubject: one\rtwo\rthree\nFrom: user@example.com\r\n\nBare carriage returns in headers.\n"},
    {"Path: a!b\nSubject: Gr\xFC\xDF\xE9 \x80\xFF\nContent-Transfer-Encoding: 8bit\n\n\xE4\xF6\xFC \xA0\xFE\x9B\n"},
    {"\xC4rger: an article whose first byte has the top bit set\n\nbody\n"},
    {"Path: a!b\nSubject: a batch quoted in the body\n\n#! rnews 1234\n#! rnews 99999999\n#! rnews -5\nend\n"},
    {"Path: x\n\nhi\n"},
    {""},
    {"Path: a!b\nSubject: long\n\n" + LongBody(200)},
    {"Date: Sat, 06 Mar 2004 21:39:44 -0800\nPath: a!b\n\nbegins with an exponent letter\n"},
    {".Actually this article begins with a point.\n"},
    {"..and this one with two.\n"},
    {"Path: a!b\n\nzero bytes\0in\0the body\n"s},
    {"Path: a!b\nSubject: " + std::string(200, 'x') + "\n\n" + LongBody(3)},
    {"T: short\n"},
};

TEST(NextHeaderPosition, WalksABatchOfArticlesAsNewsCarriesThem) {
  ExpectTheWalkFindsEveryHeader(kMadeArticles);
}

// Each article on its own, so that a failure names the article, and before
// and after every other one.
TEST(NextHeaderPosition, WalksEveryPairOfMadeArticles) {
  for (std::size_t i = 0; i < kMadeArticles.size(); ++i) {
    for (std::size_t j = 0; j < kMadeArticles.size(); ++j) {
      SCOPED_TRACE("articles " + std::to_string(i) + " and " + std::to_string(j));
      ASSERT_NO_FATAL_FAILURE(ExpectTheWalkFindsEveryHeader({kMadeArticles[i], kMadeArticles[j]}));
    }
  }
}

std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The same walk over a folder of real news articles, when the folder is there.
TEST(NextHeaderPosition, WalksABatchOfRealArticles) {
  const std::filesystem::path folder = KORVALT_TESTDATA "/inn-articles";
  if (!std::filesystem::is_directory(folder)) GTEST_SKIP() << "no folder of real articles at " << folder;
  std::vector<Article> articles;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    if (entry.path().filename() == "LICENSE") continue;
    articles.push_back({ReadFile(entry.path())});
  }
  ASSERT_GE(articles.size(), 10u);
  ExpectTheWalkFindsEveryHeader(articles);
}

} // namespace
} // namespace korvalt::testing
