// korvalt's report on its way to the runner's standard output. The report
// form keeps every byte, carriage returns included, and hands bytes on as
// they come, so a reader of a long run sees them at once. The count form
// waits for the whole report and makes of it the one line a script wants:
// the count and the batch's name as it was given, as `wc` writes them; an
// error report becomes a line on standard error naming the batch, and
// standard output gets nothing for it.
#include "unattended/report_passing.h"

#include "unattended/command_line.h"

namespace korvalt::unattended {

namespace {

constexpr std::string_view kLineEnd = "\r\n";
constexpr std::string_view kCountLabel = "\r\nAnzahl News:  ";

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

} // namespace

std::string CountOfReport(std::string_view report) {
  if (!report.starts_with(kCountLabel)) return {};
  report.remove_prefix(kCountLabel.size());
  if (report.empty() || (report.front() != ' ' && report.front() != '-')) return {};
  std::string count = report.front() == '-' ? "-" : "";
  report.remove_prefix(1);
  std::size_t digits = 0;
  while (digits < report.size() && IsDigit(report[digits])) ++digits;
  if (digits == 0 || report.substr(digits) != " \r\n") return {};
  return count + std::string(report.substr(0, digits));
}

std::string MessageOfReport(std::string_view report) {
  if (report.size() <= 2 * kLineEnd.size() || !report.starts_with(kLineEnd) || !report.ends_with(kLineEnd)) {
    return {};
  }
  const std::string_view message = report.substr(kLineEnd.size(), report.size() - 2 * kLineEnd.size());
  if (message.find_first_of("\r\n") != std::string_view::npos) return {};
  return std::string(message);
}

void ReportPassing::Take(std::string_view bytes) {
  (form_ == Form::Report ? pending_ : report_).append(bytes);
}

void ReportPassing::End() {
  if (form_ != Form::CountLine) return;
  const std::string count = CountOfReport(report_);
  if (!count.empty()) {
    gaveCount_ = true;
    pending_ += count + " " + batchName_ + "\n";
    return;
  }
  const std::string message = MessageOfReport(report_);
  if (!message.empty()) complaint_ = Shown(batchName_) + ": " + message;
}

} // namespace korvalt::unattended
