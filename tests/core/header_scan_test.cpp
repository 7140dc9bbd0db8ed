// The next header position: windows as a read delivers them (the text, then
// zero bytes up to 80) with the position they were read at, and the position
// or run error each gives; the line-feed search over the whole window; and a
// walk over a batch made of the real news articles.
#include <gtest/gtest.h>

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
    {"radix form runs not on into the article", "#! rnews &H1\n2\n", 1, Long(15)},
};

TEST(NextHeaderPosition, GivesFPlusPPlusL) {
  for (const PositionCase& row : kPositionCases) {
    SCOPED_TRACE(std::string(row.what) + ": " + Shown(row.text) + " at " + std::to_string(row.position));
    ASSERT_LE(row.text.size(), kHeaderWindowSize);
    ExpectOutcome(NextHeaderPosition(WindowOf(row.text), row.position), row.want);
  }
}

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

std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The real articles, each behind a header line, walked the way a run walks a
// batch: every next position must be the real start of the next header, and
// the window past the end of the batch must leave the position where it is.
TEST(NextHeaderPosition, WalksABatchOfRealArticles) {
  std::vector<std::string> articles;
  for (const auto& entry : std::filesystem::directory_iterator(KORVALT_TESTDATA "/inn-articles")) {
    if (entry.path().filename() == "LICENSE") continue;
    articles.push_back(ReadFile(entry.path()));
  }
  ASSERT_GE(articles.size(), 10u);
  std::string batch;
  std::vector<std::int32_t> starts;
  for (const std::string& article : articles) {
    starts.push_back(static_cast<std::int32_t>(batch.size() + 1));
    batch += "#! rnews " + std::to_string(article.size()) + "\n" + article;
  }
  const auto end_of_batch = static_cast<std::int32_t>(batch.size() + 1);
  starts.push_back(end_of_batch);

  std::int32_t position = 1;
  for (std::size_t i = 0; i + 1 < starts.size(); ++i) {
    ASSERT_EQ(position, starts[i]);
    const auto at = static_cast<std::size_t>(position - 1);
    const StepResult<std::int32_t> next = NextHeaderPosition(WindowOf(std::string_view(batch).substr(at)), position);
    ASSERT_TRUE(next.ok()) << "article " << i;
    position = next.value;
  }
  EXPECT_EQ(position, end_of_batch);
  ExpectOutcome(NextHeaderPosition(WindowOf(""), position), Long(end_of_batch));
}

} // namespace
} // namespace korvalt::testing
