// The PATH search for korvalt, on real folders: the first folder that holds
// a korvalt that may be run wins, wherever it stands in PATH; an empty entry
// (at the front, in the middle, at the end) is the working directory; one
// that may not be run is passed over and named only when no other is found.
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/scratch_dir.h"
#include "unattended/find_korvalt.h"

namespace korvalt::unattended {
namespace {

namespace fs = std::filesystem;
using testing::ScratchDir;

struct SearchCase {
  const char* name;
  std::vector<std::string> runnable;    // folders with a korvalt that may be run
  std::vector<std::string> notRunnable; // folders with one that may not
  std::string path;                     // PATH, "@" standing for the scratch folder
  FoundTool::Kind kind;
  std::string found;                    // the path found, "@" as above
};

const SearchCase kSearchCases[] = {
    {"InTheFirstFolder", {"a", "b"}, {}, "@/a:@/b", FoundTool::Kind::Runnable, "@/a/korvalt"},
    {"InAMiddleFolder", {"b"}, {}, "@/a:@/b:@/c", FoundTool::Kind::Runnable, "@/b/korvalt"},
    {"InTheLastFolder", {"c"}, {}, "@/a:@/b:@/c", FoundTool::Kind::Runnable, "@/c/korvalt"},
    {"ThroughAnEmptyEntryInTheMiddle", {"."}, {}, "@/a::@/b", FoundTool::Kind::Runnable, "./korvalt"},
    {"ThroughAnEmptyEntryAtTheFront", {".", "a"}, {}, ":@/a", FoundTool::Kind::Runnable, "./korvalt"},
    {"ThroughAnEmptyEntryAtTheEnd", {"."}, {}, "@/a:", FoundTool::Kind::Runnable, "./korvalt"},
    {"NotRunnablePassedOver", {"b"}, {"a"}, "@/a:@/b", FoundTool::Kind::Runnable, "@/b/korvalt"},
    {"OnlyNotRunnable", {}, {"a", "b"}, "@/a:@/b", FoundTool::Kind::NotRunnable, "@/a/korvalt"},
    {"Nowhere", {}, {}, "@/a:@/b", FoundTool::Kind::Missing, ""},
};

std::string Placed(const std::string& text, const std::string& root) {
  std::string placed;
  for (const char c : text) placed += c == '@' ? root : std::string(1, c);
  return placed;
}

TEST(FindKorvaltOnPath, TakesTheFirstFolderThatHoldsOneThatMayBeRun) {
  for (const SearchCase& c : kSearchCases) {
    ScratchDir dir;
    for (const char* folder : {"a", "b", "c", "work"}) fs::create_directory(dir.PathOf(folder));
    const auto put = [&dir](const std::string& folder, fs::perms mode) {
      const std::string at = folder == "." ? "work" : folder;
      dir.Write(at + "/korvalt", "#!/bin/sh\n");
      fs::permissions(dir.PathOf(at + "/korvalt"), mode);
    };
    for (const auto& folder : c.runnable) put(folder, fs::perms::owner_all);
    for (const auto& folder : c.notRunnable) put(folder, fs::perms::owner_read | fs::perms::owner_write);
    const fs::path before = fs::current_path();
    fs::current_path(dir.PathOf("work"));
    const FoundTool found = SearchPath(Placed(c.path, dir.path()));
    fs::current_path(before);
    EXPECT_EQ(found.kind, c.kind) << c.name;
    EXPECT_EQ(found.path, Placed(c.found, dir.path())) << c.name;
  }
}

// The test program's own folder, as the runner finds its own.
TEST(FindKorvaltBesideItself, OwnFolderIsTheProgramFilesFolder) {
  const std::string own = OwnFolder();
  ASSERT_FALSE(own.empty());
  EXPECT_EQ(own.back(), '/');
  EXPECT_EQ(fs::path(own + "korvalt_unattended_tests"), fs::canonical("/proc/self/exe"));
}

} // namespace
} // namespace korvalt::unattended
