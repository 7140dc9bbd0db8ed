// The passing on of korvalt's report to the runner's standard output, in
// one of two forms: the report itself, byte for byte as it comes, or with
// --count the one line `COUNT NAME` that a script reads, made once the whole
// report is in.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace korvalt::unattended {

class ReportPassing {
 public:
  enum class Form {
    Report,    // the report's bytes, as korvalt wrote them
    CountLine, // `COUNT NAME` and a line feed, or korvalt's error on standard error
  };

  ReportPassing(Form form, std::string batchName) : form_(form), batchName_(std::move(batchName)) {}

  // Bytes read from korvalt's standard output.
  void Take(std::string_view bytes);
  // The report is whole: korvalt has ended and its pipe is empty.
  void End();
  // Nobody is to get the rest (standard output failed).
  void Drop() { pending_.clear(); }

  // Bytes ready for standard output, and their passing: `put` of them went.
  const std::string& pending() const { return pending_; }
  void Passed(std::size_t put) { pending_.erase(0, put); }

  // After End in the count form: whether korvalt's report held a count, and
  // the line for standard error when it held something else (empty if not).
  bool gaveCount() const { return gaveCount_; }
  const std::string& complaint() const { return complaint_; }

 private:
  Form form_;
  std::string batchName_;
  std::string pending_;   // bytes to be written to standard output
  std::string report_;    // the count form: the report as read so far
  bool gaveCount_ = false;
  std::string complaint_;
};

// The count of a count report, "\r\nAnzahl News:  " then the sign (a blank
// or "-"), the digits, a blank and "\r\n", as the text a line shows it
// ("3", "-12"); empty when `report` is not such a report.
std::string CountOfReport(std::string_view report);

// The message of an error report, the report between its two line ends;
// empty when `report` is not one line between "\r\n" and "\r\n".
std::string MessageOfReport(std::string_view report);

} // namespace korvalt::unattended
