// Replays the header scan's seed corpus and every input the fuzzer ever found
// (fuzz/regressions/) through the same property check as the fuzz target, so
// that a fault once found stays fixed without the fuzzer.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fuzz/header_scan_properties.h"

namespace korvalt::testing {
namespace {

namespace fs = std::filesystem;

// The inputs kept in a folder, dot files (the folder's keeper) left out.
std::vector<fs::path> InputsIn(const fs::path& folder) {
  std::vector<fs::path> inputs;
  if (!fs::exists(folder)) return inputs;
  for (const auto& entry : fs::directory_iterator(folder)) {
    if (entry.is_regular_file() && entry.path().filename().string().front() != '.') inputs.push_back(entry.path());
  }
  return inputs;
}

void ExpectEveryInputKeepsTheProperties(const std::vector<fs::path>& inputs) {
  for (const fs::path& path : inputs) {
    std::ifstream in(path, std::ios::binary);
    const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    const auto broken = fuzzing::BrokenProperty(bytes.data(), bytes.size());
    EXPECT_FALSE(broken.has_value()) << path.filename() << ": " << broken.value_or("");
  }
}

TEST(FuzzRegressions, FoundInputsKeepTheProperties) {
  ExpectEveryInputKeepsTheProperties(InputsIn(fs::path(KORVALT_SOURCE_DIR) / "fuzz" / "regressions"));
}

TEST(FuzzRegressions, SeedCorpusKeepsTheProperties) {
  const std::vector<fs::path> seeds = InputsIn(fs::path(KORVALT_SOURCE_DIR) / "fuzz" / "corpus");
  ASSERT_FALSE(seeds.empty());
  ExpectEveryInputKeepsTheProperties(seeds);
}

} // namespace
} // namespace korvalt::testing
