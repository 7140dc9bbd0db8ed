// The next header position on typical header windows: a plain header line
// followed by the start of an article, the same with a carriage return, blanks
// ahead of the length, a length that runs on into the article, and the window
// of zero bytes read past the end of a batch; then a few lengths that take the
// number scan's slower paths.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string_view>

#include "count/header_scan.h"

namespace {

using korvalt::HeaderWindow;

// The window as a read delivers it: the text, zero bytes after it.
HeaderWindow WindowOf(std::string_view text) {
  HeaderWindow window{};
  for (std::size_t i = 0; i < text.size() && i < window.size(); ++i) window[i] = static_cast<std::uint8_t>(text[i]);
  return window;
}

void NextPosition(benchmark::State& state, std::string_view text) {
  const HeaderWindow window = WindowOf(text);
  std::int32_t position = 1;
  for (auto _ : state) {
    benchmark::DoNotOptimize(window);
    const auto next = korvalt::NextHeaderPosition(window, position);
    benchmark::DoNotOptimize(next);
  }
}

} // namespace

BENCHMARK_CAPTURE(NextPosition, plain, "#! rnews 1234\nPath: news.example.com!not-for-mail\nNewsgroups: example.test\n");
BENCHMARK_CAPTURE(NextPosition, crlf, "#! rnews 1234\r\nPath: news.example.com!not-for-mail\r\nNewsgroups: example.test\r\n");
BENCHMARK_CAPTURE(NextPosition, blanks, "#! rnews    56\nPath: news.example.com!not-for-mail\nNewsgroups: example.test\n");
BENCHMARK_CAPTURE(NextPosition, long_length, "#! rnews 2147483\nDate: Sat, 06 Mar 2004 21:39:44 -0800\nSubject: x\n");
BENCHMARK_CAPTURE(NextPosition, fraction, "#! rnews 1235\n.5 more of the article follows here\n");
BENCHMARK_CAPTURE(NextPosition, end_of_batch, std::string_view("\0", 1));
// Not typical: a length with an exponent, and one that lies so near a rounding
// midpoint that the value is settled by the exact comparison.
BENCHMARK_CAPTURE(NextPosition, exponent, "#! rnews 1.2345E3\nPath: news.example.com!not-for-mail\n");
BENCHMARK_CAPTURE(NextPosition, exact_comparison, "#! rnews 1.000000000000000111\nPath: news.example.com!not-for-mail\n");
BENCHMARK_CAPTURE(NextPosition, exact_comparison_far, "#! rnews 1.000000000000000108E-300\nPath: news.example.com\n");
