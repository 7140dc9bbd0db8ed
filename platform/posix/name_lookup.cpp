// The 8.3 name lookup on a file system that tells case apart; see
// name_lookup.h.
#include "platform/posix/name_lookup.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <vector>

#include "platform/posix/host_errors.h"
#include "runtime/bytes.h"
#include "runtime/file_name.h"

namespace korvalt {

namespace name_lookup_detail {

// An entry found on the disk, formed by the channel's own component rule: it
// forms, it never raises.
std::optional<std::string> FormEntryName(std::string_view name) {
  ComponentState component;
  std::string formed;
  for (const char c : name) {
    // A backslash is a separator of the platform's names, so an entry holding
    // one can never match a single component.
    if (c == '\\' || c == '/') return std::nullopt;
    const auto append = [&formed](char kept) {
      formed.push_back(kept);
      return true;
    };
    if (!AppendComponentCharacter(component, UpperCase(c), append)) return std::nullopt;
  }
  // "." and ".." are no entry's own name: the forming removes them.
  if (formed.empty() || component.leadingDots != 0) return std::nullopt;
  return formed;
}

} // namespace name_lookup_detail

using name_lookup_detail::FormEntryName;

namespace {

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

std::string UpperCased(std::string_view name) {
  std::string upper(name);
  for (char& c : upper) c = UpperCase(c);
  return upper;
}

// The component without the blanks that fill out its name part and its
// extension: on the platform these are fields padded with blanks, so NEWS and
// four blanks names NEWS, and a dot left with no extension goes too. A
// component that would be left empty stays as it is.
std::string WithoutPadding(std::string_view component) {
  const std::size_t dot = component.find('.');
  std::string_view name = component.substr(0, dot);
  std::string_view extension = dot == std::string_view::npos ? std::string_view() : component.substr(dot + 1);
  while (!name.empty() && name.back() == ' ') name.remove_suffix(1);
  while (!extension.empty() && extension.back() == ' ') extension.remove_suffix(1);
  if (name.empty()) return std::string(component);
  std::string unpadded(name);
  if (!extension.empty()) {
    unpadded.push_back('.');
    unpadded.append(extension);
  }
  return unpadded;
}

// True when the directory holds an entry of exactly that name, whatever it is
// (a link that leads nowhere included). Gives 0 and the answer, or the
// host's error code.
int HasEntry(const std::string& path, bool& found) {
  struct stat status {};
  found = RetryInterrupted([&] { return fstatat(AT_FDCWD, path.c_str(), &status, AT_SYMLINK_NOFOLLOW); }) == 0;
  if (found || errno == ENOENT) return 0;
  return errno;
}

// Finds the entry of the directory (a host path ending in '/') that the
// component names: the entry of exactly that name; else the first in byte
// order whose name upper-cased equals it; else the first whose formed name
// equals it. Gives 0 and the entry chosen (empty when none matches), or the
// host's error code. No match is given only after the whole listing has been
// read: a listing that cannot be opened or read to its end (a directory that
// may be searched but not listed included) is a failure of the lookup, never
// a name that is missing, so that a file that may well be there is never
// reported as not found.
int FindEntry(const std::string& directory, std::string_view component, std::string& chosen) {
  chosen.clear();
  bool found = false;
  if (const int error = HasEntry(directory + std::string(component), found); error != 0 || found) {
    if (found) chosen.assign(component);
    return error;
  }
  // Padding blanks do not change which file is meant.
  const std::string wanted = WithoutPadding(component);
  if (wanted != component) {
    if (const int error = HasEntry(directory + wanted, found); error != 0 || found) {
      if (found) chosen = wanted;
      return error;
    }
  }

  DIR* listing = RetryInterrupted([&] { return opendir(directory.c_str()); });
  if (listing == nullptr) return errno;
  int bestRank = 0; // 0 none yet, 2 upper-cased, 3 formed
  for (;;) {
    const dirent* entry = RetryInterrupted([&] { return readdir(listing); });
    if (entry == nullptr) {
      // errno is 0 at the end of the listing, else the reason it stopped.
      const int error = errno;
      closedir(listing);
      if (error != 0) chosen.clear();
      return error;
    }
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    int rank = 0;
    if (UpperCased(name) == wanted) {
      rank = 2;
    } else if (const auto formed = FormEntryName(name); formed && *formed == wanted) {
      rank = 3;
    }
    if (rank == 0) continue;
    if (bestRank == 0 || rank < bestRank || (rank == bestRank && name < std::string_view(chosen))) {
      bestRank = rank;
      chosen.assign(name);
    }
  }
}

} // namespace

Failure Resolve(std::string_view fullName, Resolved& out) {
  if (fullName.find('\0') != std::string_view::npos) return Failure::Refuse(Refusal::Other);
  if (fullName.size() < 2 || fullName[1] != ':' || (fullName[0] != 'C' && fullName[0] != 'c')) {
    return Failure::Refuse(Refusal::PathNotFound); // only drive C: exists
  }
  std::vector<std::string_view> components;
  std::string_view rest = fullName.substr(2);
  while (!rest.empty()) {
    std::size_t end = 0;
    while (end < rest.size() && !IsSeparator(rest[end])) ++end;
    if (end > 0) components.push_back(rest.substr(0, end));
    rest.remove_prefix(end < rest.size() ? end + 1 : end);
  }
  out = Resolved{};
  out.directory = "/";
  out.namesDirectory = components.empty() || IsSeparator(fullName.back());
  const std::size_t walked = out.namesDirectory ? components.size() : components.size() - 1;
  std::string entry;
  for (std::size_t i = 0; i < walked; ++i) {
    const int error = FindEntry(out.directory, components[i], entry);
    if (error == ENOENT || error == ENOTDIR || (error == 0 && entry.empty())) {
      return Failure::Refuse(Refusal::PathNotFound);
    }
    if (error != 0) return HostFailure(error, HostCall::Inquire, DeviceKind::Disk);
    out.directory += entry;
    out.directory += '/';
  }
  if (out.namesDirectory) return Failure::None();
  out.last.assign(components.back());
  // The last component's own absence is no error (the entry is empty); a
  // directory that is missing or is none is.
  const int error = FindEntry(out.directory, out.last, out.entry);
  if (error == ENOENT || error == ENOTDIR) return Failure::Refuse(Refusal::PathNotFound);
  if (error != 0) return HostFailure(error, HostCall::Inquire, DeviceKind::Disk);
  return Failure::None();
}

} // namespace korvalt
