// libFuzzer target of the header scan: every input must keep the properties
// of header_scan_properties.h; a broken one is reported and the run aborts, so
// that libFuzzer keeps the input.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "fuzz/header_scan_properties.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (const auto broken = korvalt::fuzzing::BrokenProperty(data, size)) {
    std::fprintf(stderr, "header scan property broken: %s\n", broken->c_str());
    std::abort();
  }
  return 0;
}
