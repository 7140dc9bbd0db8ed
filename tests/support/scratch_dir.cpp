// The scratch folder of the tests on real files; see scratch_dir.h.
#include "tests/support/scratch_dir.h"

#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <system_error>

namespace korvalt::testing {
namespace {

namespace fs = std::filesystem;

std::string MakeTempDir() {
  // mkdtemp overwrites the six X's in place, so this must be a writable string, and after the call
  // it holds the real path.
  std::string pattern = "/tmp/kvXXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  return pattern;
}

// Tests take read, write or search permission away from folders to see the
// tool's answer; the owner gets them back everywhere before the removal.
void GiveOwnerAccessBack(const fs::path& root) {
  // Errors are dropped because this runs inside the destructor, where an escaping exception would
  // end the test program.
  std::error_code ignored;
  // The root comes first: without read permission on it the iterator below could not list
  // anything.
  fs::permissions(root, fs::perms::owner_all, fs::perm_options::add, ignored);
  for (auto it = fs::recursive_directory_iterator(root, fs::directory_options::skip_permission_denied, ignored);
       it != fs::recursive_directory_iterator(); it.increment(ignored)) {
    // A folder is yielded before the iterator opens it, so access restored here lets the next
    // increment descend. Links are passed over because permissions() follows them and would change
    // a folder elsewhere.
    if (it->is_directory(ignored) && !it->is_symlink(ignored)) {
      fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
    }
  }
}

} // namespace

ScratchDir::ScratchDir() : path_(MakeTempDir()) {}

ScratchDir::~ScratchDir() {
  GiveOwnerAccessBack(path_);
  std::error_code ignored;
  fs::remove_all(path_, ignored);
}

void ScratchDir::Write(const std::string& name, const std::string& bytes) const {
  WriteWholeFile(PathOf(name), bytes);
}

std::string ScratchDir::Read(const std::string& name) const { return ReadWholeFile(PathOf(name)); }

// Follows links, so a link whose target is gone counts as absent.
bool ScratchDir::Exists(const std::string& name) const { return fs::exists(PathOf(name)); }

std::vector<std::string> ScratchDir::Entries() const {
  std::vector<std::string> names;
  // Lists direct entries only, dot files included, in no fixed order until the sort.
  for (const auto& entry : fs::directory_iterator(path_)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

std::vector<std::string> ScratchDir::Tree() const {
  std::vector<std::string> names;
  std::error_code ignored;
  for (auto it = fs::recursive_directory_iterator(path_, fs::directory_options::skip_permission_denied, ignored);
       it != fs::recursive_directory_iterator(); it.increment(ignored)) {
    std::string name = fs::relative(it->path(), path_, ignored).string();
    if (it->is_directory(ignored) && !it->is_symlink(ignored)) name += '/';
    names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  return names;
}

std::string ReadWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream all;
  all << in.rdbuf();
  return all.str();
}

void WriteWholeFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  // Written by size, so zero bytes inside the data are kept.
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path);
}

} // namespace korvalt::testing
