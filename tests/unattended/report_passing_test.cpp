// The report on its way to standard output: the report form hands on every
// byte as it comes; the count form makes one `COUNT NAME` line of a count
// report, a line for standard error of an error report, and nothing of
// anything else, whose run then has no count.
#include <gtest/gtest.h>

#include <string>

#include "unattended/report_passing.h"

namespace korvalt::unattended {
namespace {

struct ReportCase {
  const char* name;
  std::string report;   // korvalt's standard output, whole
  std::string line;     // what the count form writes to standard output
  std::string complaint; // and what it says on standard error
};

const ReportCase kReportCases[] = {
    {"Count", "\r\nAnzahl News:   3 \r\n", "3 news.example.com\n", ""},
    {"Zero", "\r\nAnzahl News:   0 \r\n", "0 news.example.com\n", ""},
    {"Negative", "\r\nAnzahl News:  -2147483648 \r\n", "-2147483648 news.example.com\n", ""},
    {"Error", "\r\nFile not found in module KORVALT  at address 0000:0031\r\n", "",
     "news.example.com: File not found in module KORVALT  at address 0000:0031"},
    {"MemoryError", "\r\nOut of memory\r\n", "", "news.example.com: Out of memory"},
    {"Nothing", "", "", ""},
    {"CountCutShort", "\r\nAnzahl News:   3", "", ""},
    {"CountWithoutItsSign", "\r\nAnzahl News:  3 \r\n", "", "news.example.com: Anzahl News:  3 "},
    {"CountWithoutDigits", "\r\nAnzahl News:    \r\n", "", "news.example.com: Anzahl News:    "},
    {"SignWithoutDigits", "\r\nAnzahl News:  - \r\n", "", "news.example.com: Anzahl News:  - "},
    {"TwoLines", "\r\nAnzahl News:   3 \r\n\r\nAnzahl News:   4 \r\n", "", ""},
    {"LineEndsOnly", "\r\n\r\n", "", ""},
};

TEST(CountForm, MakesOneLineOfACountAndAComplaintOfAnError) {
  for (const ReportCase& c : kReportCases) {
    ReportPassing passing(ReportPassing::Form::CountLine, "news.example.com");
    // In pieces, as the pipe may give it.
    for (std::size_t at = 0; at < c.report.size(); at += 5) passing.Take(std::string_view(c.report).substr(at, 5));
    EXPECT_EQ(passing.pending(), "") << c.name << ": nothing before the whole report is in";
    passing.End();
    EXPECT_EQ(passing.pending(), c.line) << c.name;
    EXPECT_EQ(passing.gaveCount(), !c.line.empty()) << c.name;
    EXPECT_EQ(passing.complaint(), c.complaint) << c.name;
  }
}

// The name in a complaint is shown escaped; in the line it is the name as given.
TEST(CountForm, ShowsTheNameEscapedOnlyInAComplaint) {
  ReportPassing counted(ReportPassing::Form::CountLine, "a\x1b b");
  counted.Take("\r\nAnzahl News:   7 \r\n");
  counted.End();
  EXPECT_EQ(counted.pending(), "7 a\x1b b\n");
  ReportPassing failed(ReportPassing::Form::CountLine, "a\x1b b");
  failed.Take("\r\nBad file name in module KORVALT  at address 0000:0031\r\n");
  failed.End();
  EXPECT_EQ(failed.complaint(), "a\\x1b b: Bad file name in module KORVALT  at address 0000:0031");
}

TEST(ReportForm, HandsOnEveryByteAsItComes) {
  ReportPassing passing(ReportPassing::Form::Report, "news.bat");
  passing.Take("\r\nAnz");
  EXPECT_EQ(passing.pending(), "\r\nAnz");
  passing.Passed(2);
  passing.Take("ahl");
  EXPECT_EQ(passing.pending(), "Anzahl");
  passing.End();
  EXPECT_EQ(passing.pending(), "Anzahl");
  EXPECT_TRUE(passing.complaint().empty());
  passing.Drop();
  EXPECT_EQ(passing.pending(), "");
}

} // namespace
} // namespace korvalt::unattended
