// The scratch folder that every test on real files uses: a folder under /tmp
// with a short name, removed with everything in it when the object goes, also
// when a test has taken permissions away inside it. Its path is short so that
// the full names the tool forms (drive, directory and file name) stay far
// below their limit of 129 characters.
#pragma once

#include <string>
#include <vector>

namespace korvalt::testing {

class ScratchDir {
 public:
  ScratchDir();
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  const std::string& path() const { return path_; }
  std::string PathOf(const std::string& name) const { return path_ + "/" + name; }
  void Write(const std::string& name, const std::string& bytes) const;
  std::string Read(const std::string& name) const;
  bool Exists(const std::string& name) const;
  // The names of the entries of the folder, sorted.
  std::vector<std::string> Entries() const;
  // Every entry of the folder and of the folders in it, as a path relative to
  // the folder (folders with a closing slash), sorted: a run that creates or
  // removes anything anywhere below changes it.
  std::vector<std::string> Tree() const;

 private:
  std::string path_;
};

// A whole file's bytes; empty when it cannot be read.
std::string ReadWholeFile(const std::string& path);
// Replaces a file's bytes; throws when it cannot be written.
void WriteWholeFile(const std::string& path, const std::string& bytes);

} // namespace korvalt::testing
