// The POSIX file services on real files: names found at each rank of the
// search, directories, missing directories and files (nothing ever created,
// also on a read-only file system), a read-only file opened by an
// unprivileged user, the access levels as the host answers them, the null
// device, a terminal in raw mode, FIFOs and pipes read forward only,
// positioned reads of a regular file, the bound of one read, the standard
// handles, close-on-exec, and the host error table. The failures that no real
// file gives on demand come from a filter of system calls in a child.
//
// Single-point changes of the files layer that these tests do not catch, and
// why (from a mutation pass over each of its files):
// - name_lookup.cpp: the byte-order choice between two entries of one rank
//   taken with <= instead of <: two entries of a directory never share a name.
// - access_levels.cpp: a name ending in a separator taken as a directory
//   whenever the host can stat it (|| for &&): a path with a closing slash
//   stats only when it is a directory; a read open's descriptor compared with
//   1 instead of 0 (< 1, <= 0): the standard numbers are always held, so no
//   open gives 0; the descriptor given beside a failure (0, 1 or -2 for -1):
//   no caller reads it.
// - raw_mode.cpp: the eight bits without parity (CSIZE, PARENB, CS8) left out:
//   a pseudo-terminal refuses any other character size or parity, so no test
//   here can start from one.
// - host_errors.cpp: the device flag set on a row whose failure is a refusal:
//   the flag acts on critical failures only.
// - batch_waits.cpp: a wait that does not wait (the poll of a descriptor
//   left non-blocking gone, or it or the poll of the batch and the key told a
//   timeout of 0 or +1; the rest after a failed poll gone): the poll or the
//   read is made again until it delivers, the same outcome with more time of
//   the processor, which no test here measures; the batch wait's answer that
//   ends its failing asks left out: a poll with no timeout that does not fail
//   has an event of the batch or the key, and the wait ends on it, so no
//   failing ask can follow an answer; the poll told of 2 or 3 entries instead
//   of 1 or 2: an undefined read beyond the entries, which the sanitizer build
//   reports; revents preset before a poll: the host only writes it; a timeout
//   of -2: any negative one waits without end; a poll with no timeout taken as
//   failed at <= 0: it never gives 0; F_GETFL's flags compared with 1 instead
//   of 0: they hold the O_NONBLOCK that the open set and this clears, so they
//   are never 0; EAGAIN and EWOULDBLOCK joined by || for &&, or the read's
//   count taken at > 0 for >= 0: the same code, and a read of 0 with errno 0
//   ends the loop as well.
// - posix_files.cpp: a standard handle reopened only when its F_GETFD fails
//   with EBADF (&& for ||): that is the only way F_GETFD fails; the value
//   given beside a failure (1 for 0): no caller reads it.
#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/posix/host_errors.h"
#include "platform/posix/name_lookup.h"
#include "platform/posix/posix_files.h"
#include "tests/support/child_process.h"
#include "tests/support/scratch_dir.h"
#include "tests/support/syscall_filter.h"

namespace korvalt {
namespace {

using name_lookup_detail::FormEntryName;
using testing::FailCalls;
using testing::InChild;
using testing::kNoFilter;
using testing::LowestFreeDescriptor;

constexpr uid_t kNobody = 65534;

bool SameFailure(const Failure& a, const Failure& b) {
  if (a.type != b.type) return false;
  if (a.type == Failure::Type::Refused) return a.refusal == b.refusal;
  if (a.type == Failure::Type::Critical) return a.code == b.code && a.device == b.device;
  return true;
}

// A scratch folder (short, so that full names stay within the channel's
// limit) and the full names of the files in it.
class PosixFilesTest : public ::testing::Test {
 protected:
  std::string Host(std::string_view relative) const { return scratch_ + "/" + std::string(relative); }

  // The full name as the channel forms it: drive, the working directory's
  // components as the host reports them, then the rest as given.
  std::string Full(std::string_view relative) const {
    std::string full = "C:" + scratch_ + "/" + std::string(relative);
    for (char& c : full) c = c == '/' ? '\\' : c;
    return full;
  }

  void Write(std::string_view relative, std::string_view contents) const {
    const int fd = open(Host(relative).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0) << relative;
    ASSERT_EQ(write(fd, contents.data(), contents.size()), static_cast<ssize_t>(contents.size()));
    close(fd);
  }

  // What the handle's file holds from its start (up to 200 bytes).
  std::string Contents(Handle handle) {
    std::array<std::uint8_t, 200> buffer{};
    const auto read = files_.ReadAt(handle, 0, buffer);
    if (!read.ok()) return "<read refused>";
    return std::string(buffer.begin(), buffer.begin() + read.value);
  }

  testing::ScratchDir dir_;
  const std::string scratch_ = dir_.path();
  PosixFiles files_;
};

// --- Drives and the current directory ---

TEST_F(PosixFilesTest, OnlyDriveCExists) {
  EXPECT_EQ(files_.CurrentDrive(), 2);
  for (const std::uint8_t drive : std::initializer_list<std::uint8_t>{0, 1, 2, 3, 4, 26, 255}) {
    const auto exists = files_.DriveExists(drive);
    ASSERT_TRUE(exists.ok()) << int{drive};
    EXPECT_EQ(exists.value, drive == 3) << int{drive};
  }
  // A full name on C: opens, its letter in either case; one on another drive
  // finds no path.
  Write("news.bat", "x");
  std::string lower = Full("news.bat");
  lower[0] = 'c';
  for (const std::string& name : {Full("news.bat"), lower}) {
    const auto opened = files_.OpenFile(name, Access::ReadOnly);
    ASSERT_TRUE(opened.ok()) << name;
    EXPECT_TRUE(files_.CloseFile(opened.value).ok());
  }
  std::string other = Full("news.bat");
  other[0] = 'D';
  EXPECT_TRUE(files_.OpenFile(other, Access::ReadOnly).failure.refused(Refusal::PathNotFound));
}

TEST_F(PosixFilesTest, CurrentDirectoryIsTheWorkingDirectoryWithBackslashes) {
  char saved[PATH_MAX];
  ASSERT_NE(getcwd(saved, sizeof saved), nullptr);
  ASSERT_EQ(chdir(scratch_.c_str()), 0);
  std::string expected = scratch_.substr(1);
  for (char& c : expected) c = c == '/' ? '\\' : c;

  std::vector<char> buffer(expected.size());
  const auto fits = files_.CurrentDirectory(3, buffer);
  ASSERT_TRUE(fits.ok());
  EXPECT_EQ(std::string(buffer.data(), fits.value), expected);

  // Longer than the buffer: given by its length, with the buffer's worth placed.
  std::vector<char> small(expected.size() - 1);
  const auto longer = files_.CurrentDirectory(3, small);
  ASSERT_TRUE(longer.ok());
  EXPECT_EQ(longer.value, expected.size());
  EXPECT_EQ(std::string(small.data(), small.size()), expected.substr(0, small.size()));
  EXPECT_TRUE(files_.CurrentDirectory(4, buffer).failure.refused(Refusal::Other));
  EXPECT_TRUE(files_.CurrentDirectory(1, buffer).failure.refused(Refusal::Other));

  ASSERT_EQ(chdir("/"), 0);
  const auto root = files_.CurrentDirectory(3, buffer);
  EXPECT_TRUE(root.ok());
  EXPECT_EQ(root.value, 0);
  ASSERT_EQ(chdir(saved), 0);
}

TEST_F(PosixFilesTest, AWorkingDirectoryWithABackslashCannotBeReported) {
  char saved[PATH_MAX];
  ASSERT_NE(getcwd(saved, sizeof saved), nullptr);
  ASSERT_EQ(mkdir(Host("a\\b").c_str(), 0755), 0);
  ASSERT_EQ(mkdir(Host("a\\b/c").c_str(), 0755), 0);
  std::vector<char> buffer(256);
  for (const char* inside : {"a\\b", "a\\b/c"}) {
    ASSERT_EQ(chdir(Host(inside).c_str()), 0);
    EXPECT_TRUE(files_.CurrentDirectory(3, buffer).failure.refused(Refusal::Other)) << inside;
  }
  ASSERT_EQ(chdir(saved), 0);
}

// --- Forming an entry's name by the channel's component rules ---

struct FormCase {
  const char* entry;
  const char* formed; // nullptr: the rules refuse the entry
};

TEST(PosixFilesForming, EntryNamesFormedAsTheChannelFormsComponents) {
  const FormCase cases[] = {
      {"news.bat", "NEWS.BAT"},
      {"news.batch", "NEWS.BAT"},           // extension cut to 3
      {"abcdefghij", "ABCDEFGH.IJ"},        // a dot inserted before the ninth
      {"abcdefghijklmn", "ABCDEFGH.IJK"},   // inserted, then cut
      {"abcdefgh", "ABCDEFGH"},
      {"abcdefgh.txt", "ABCDEFGH.TXT"},
      {"news.", "NEWS."},
      {"MiX-d_1", "MIX-D_1"},
      {"a*b?", "A*B?"},                     // wildcards pass
      {"gr\xc3\xbc\xc3\x9f", "GR\xc3\xbc\xc3\x9f"}, // only a to z are upper-cased
      {"abcdefghij.x", nullptr},            // a dot after an inserted one
      {"a.b.c", nullptr},                   // a second dot
      {".news", nullptr},                   // leading dot
      {"..x", nullptr},
      {".", nullptr},                       // the forming removes "." and "..": no entry is named so
      {"..", nullptr},
      {"tab\there", nullptr},               // a byte below 32
      {"back\\slash", nullptr},
      {"", nullptr},
  };
  for (const FormCase& c : cases) {
    const auto formed = FormEntryName(c.entry);
    if (c.formed == nullptr) {
      EXPECT_FALSE(formed.has_value()) << c.entry;
    } else {
      ASSERT_TRUE(formed.has_value()) << c.entry;
      EXPECT_EQ(*formed, c.formed) << c.entry;
    }
  }
  for (const char refused : std::string_view("\"+,:;<=>[]|")) {
    EXPECT_FALSE(FormEntryName(std::string("ab") + refused + "c").has_value()) << refused;
  }
}

// --- Finding names ---

struct RankCase {
  const char* title;
  std::vector<std::string> onDisk; // each file holds its own name
  const char* asked;
  const char* opened;              // nullptr: file not found
};

TEST_F(PosixFilesTest, FindsTheEntryOfTheBestRankFirstInByteOrder) {
  const RankCase cases[] = {
      {"exact beats upper-cased", {"news.bat", "NEWS.BAT"}, "NEWS.BAT", "NEWS.BAT"},
      {"upper-cased beats formed", {"news.batch", "news.bat"}, "NEWS.BAT", "news.bat"},
      {"formed: extension cut", {"news.batch"}, "NEWS.BAT", "news.batch"},
      {"formed: dot inserted", {"abcdefghij"}, "ABCDEFGH.IJ", "abcdefghij"},
      {"formed: dot inserted and cut", {"abcdefghijklmn"}, "ABCDEFGH.IJK", "abcdefghijklmn"},
      {"exact in mixed case", {"News.Bat", "NEWS.BAT"}, "News.Bat", "News.Bat"},
      {"upper-cased ties in byte order", {"news.BAT", "nEWS.bat", "News.bat"}, "NEWS.BAT", "News.bat"},
      {"formed ties in byte order", {"news.batch", "news.batXYZ", "NeWS.BATTLE"}, "NEWS.BAT", "NeWS.BATTLE"},
      {"a second dot matches nothing", {"abcdefghij.x"}, "ABCDEFGH.IJ", nullptr},
      {"a refused character matches nothing", {"abcdefgh;x"}, "ABCDEFGH.;X", nullptr},
      {"no prefix match", {"news.bat"}, "NEWS.BA", nullptr},
      {"upper-casing is not folding back", {"NEWS.BAT"}, "news.bat", nullptr},
  };
  for (const RankCase& c : cases) {
    SCOPED_TRACE(c.title);
    std::filesystem::remove_all(Host("d"));
    ASSERT_EQ(mkdir(Host("d").c_str(), 0755), 0);
    // Made in reverse order, so that neither the order of making nor the
    // directory's own order gives the byte-order winner by chance.
    for (auto name = c.onDisk.rbegin(); name != c.onDisk.rend(); ++name) Write("d/" + *name, *name);

    const auto opened = files_.OpenFile(Full(std::string("d\\") + c.asked), Access::ReadOnly);
    if (c.opened == nullptr) {
      EXPECT_TRUE(opened.failure.refused(Refusal::FileNotFound));
      continue;
    }
    ASSERT_TRUE(opened.ok());
    EXPECT_EQ(Contents(opened.value), c.opened);
    EXPECT_TRUE(files_.CloseFile(opened.value).ok());
  }
}

TEST_F(PosixFilesTest, DirectoriesOnTheWayAreFoundByTheSameRanks) {
  ASSERT_EQ(mkdir(Host("Subdirectory").c_str(), 0755), 0);
  ASSERT_EQ(mkdir(Host("Subdirectory/news").c_str(), 0755), 0);
  Write("Subdirectory/news/abcdefghij", "deep");
  const auto opened = files_.OpenFile(Full("SUBDIREC.TOR\\NEWS\\ABCDEFGH.IJ"), Access::ReadWrite);
  ASSERT_TRUE(opened.ok());
  EXPECT_EQ(Contents(opened.value), "deep");
}

// The entries of the scratch folder and of the folders in it, sorted.
std::vector<std::string> TreeOf(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
    names.push_back(std::filesystem::relative(entry.path(), folder).string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// Every access level gives the same answer for a name that is missing, and
// the folders are as they were: the services never create a file.
TEST_F(PosixFilesTest, MissingNamesArePathOrFileNotFoundAndNothingIsCreated) {
  ASSERT_EQ(mkdir(Host("dir").c_str(), 0755), 0);
  Write("file", "x");
  Write("news.bat", "x");
  Write("dir/news.bat", "x");
  struct Case {
    const char* relative;
    Refusal expected;
  };
  const Case cases[] = {
      {"MISSING.BAT", Refusal::FileNotFound},
      {"dir\\MISSING.BAT", Refusal::FileNotFound},
      {"DIR\\MISSING.BAT", Refusal::FileNotFound},
      // Upper-cased as the channel gives it; there in no case, beside names
      // that differ by a letter or by the extension.
      {"NWS.BAT", Refusal::FileNotFound},
      {"NEWS.BA", Refusal::FileNotFound},
      {"NEWS", Refusal::FileNotFound},
      {"DIR\\NWS.BAT", Refusal::FileNotFound},
      {"NODIR\\NEWS.BAT", Refusal::PathNotFound},
      {"dir\\NODIR\\NEWS.BAT", Refusal::PathNotFound},
      {"file\\NEWS.BAT", Refusal::PathNotFound}, // a file on the way
      {"NODIR\\", Refusal::PathNotFound},
  };
  const std::vector<std::string> before = TreeOf(scratch_);
  const int lowest = LowestFreeDescriptor();
  for (const Case& c : cases) {
    for (const Access access : {Access::ReadWrite, Access::WriteOnly, Access::ReadOnly}) {
      EXPECT_TRUE(files_.OpenFile(Full(c.relative), access).failure.refused(c.expected))
          << c.relative << " access " << static_cast<int>(access);
    }
  }
  EXPECT_TRUE(files_.OpenFile("D:\\NEWS.BAT", Access::ReadOnly).failure.refused(Refusal::PathNotFound));
  EXPECT_EQ(TreeOf(scratch_), before);
  EXPECT_EQ(LowestFreeDescriptor(), lowest) << "a refused open left a descriptor open";
}

// On a file system mounted read-only (the scratch folder bound read-only in
// a mount namespace of a child's own), a missing name is not found as
// anywhere else, a level with writing is denied, and reading opens. The
// child's exit status is the number of the first check that failed; 100
// when no such mount can be made here.
TEST_F(PosixFilesTest, OnAReadOnlyFileSystemAMissingNameIsNotFound) {
  Write("NEWS.BAT", "on a read-only disk");
  ASSERT_EQ(mkdir(Host("sub").c_str(), 0755), 0);
  const std::vector<std::string> before = TreeOf(scratch_);
  const std::string folder = scratch_;
  const std::string missing = Full("MISSING.BAT");
  const std::string inSub = Full("SUB\\MISSING.BAT");
  const std::string there = Full("NEWS.BAT");
  const int status = InChild([&] {
    const uid_t uid = geteuid();
    const gid_t gid = getegid();
    if (unshare(CLONE_NEWNS) != 0) {
      if (unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) return 100;
      try {
        testing::WriteWholeFile("/proc/self/setgroups", "deny");
        testing::WriteWholeFile("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1");
        testing::WriteWholeFile("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1");
      } catch (...) {
        return 100;
      }
    }
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return 100;
    if (mount(folder.c_str(), folder.c_str(), nullptr, MS_BIND, nullptr) != 0) return 100;
    if (mount(nullptr, folder.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0) return 100;
    if (access(folder.c_str(), W_OK) == 0 || errno != EROFS) return 1;
    PosixFiles files;
    for (const Access access : {Access::ReadWrite, Access::WriteOnly, Access::ReadOnly}) {
      if (!files.OpenFile(missing, access).failure.refused(Refusal::FileNotFound)) return 2;
      if (!files.OpenFile(inSub, access).failure.refused(Refusal::FileNotFound)) return 3;
    }
    if (!files.OpenFile(there, Access::ReadWrite).failure.refused(Refusal::AccessDenied)) return 4;
    if (!files.OpenFile(there, Access::ReadOnly).ok()) return 5;
    return 0;
  });
  if (status == 100) GTEST_SKIP() << "no mount namespace with a read-only bind mount can be made here";
  EXPECT_EQ(status, 0) << "first failed check in the child";
  EXPECT_EQ(TreeOf(scratch_), before);
}

TEST_F(PosixFilesTest, ADirectoryIsDeniedAtEveryAccessLevel) {
  ASSERT_EQ(mkdir(Host("news").c_str(), 0755), 0);
  const int lowest = LowestFreeDescriptor();
  for (const Access access : {Access::ReadWrite, Access::WriteOnly, Access::ReadOnly}) {
    for (const std::string& name : {Full("NEWS"), Full("NEWS\\"), std::string("C:\\"), Full("")}) {
      EXPECT_TRUE(files_.OpenFile(name, access).failure.refused(Refusal::AccessDenied))
          << name << " access " << static_cast<int>(access);
    }
  }
  EXPECT_EQ(LowestFreeDescriptor(), lowest) << "a refused open left a descriptor open";
}

// --- A read-only file, opened by an unprivileged user ---

TEST_F(PosixFilesTest, AReadOnlyFileIsDeniedForWritingAndOpensForReading) {
  Write("ro.bat", "read only");
  ASSERT_EQ(chmod(Host("ro.bat").c_str(), 0444), 0);
  ASSERT_EQ(mkdir(Host("locked").c_str(), 0555), 0);
  ASSERT_EQ(chmod(scratch_.c_str(), 0755), 0);
  const std::string name = Full("RO.BAT");
  const std::string inLocked = Full("LOCKED\\NEW.BAT");

  // Root may write any file, so the checks run as nobody; the child's exit
  // status is the number of the first check that failed.
  const int status = InChild([&] {
    if (geteuid() == 0 && (setgroups(0, nullptr) != 0 || setgid(kNobody) != 0 || setuid(kNobody) != 0)) return 100;
    PosixFiles files;
    if (!files.OpenFile(name, Access::ReadWrite).failure.refused(Refusal::AccessDenied)) return 1;
    if (!files.OpenFile(name, Access::WriteOnly).failure.refused(Refusal::AccessDenied)) return 2;
    const auto opened = files.OpenFile(name, Access::ReadOnly);
    if (!opened.ok()) return 3;
    std::array<std::uint8_t, 80> window{};
    const auto read = files.ReadAt(opened.value, 0, window);
    if (!read.ok() || std::string(window.begin(), window.begin() + read.value) != "read only") return 4;
    // A missing name in a folder that cannot be written is not found, as anywhere.
    for (const Access access : {Access::ReadWrite, Access::WriteOnly, Access::ReadOnly}) {
      if (!files.OpenFile(inLocked, access).failure.refused(Refusal::FileNotFound)) return 5;
    }
    return 0;
  });
  if (status == 100) GTEST_SKIP() << "cannot drop to the user nobody; the read-only file is not checked";
  EXPECT_EQ(status, 0) << "first failed check in the unprivileged child";
  EXPECT_TRUE(std::filesystem::is_empty(Host("locked")));
}

// Each access level as an unprivileged user meets it. The batch is never
// opened for writing when the host would let it be read: a level with
// writing that the host would grant opens a readable file for reading only,
// and only the write-only level of a file that cannot be read opens it for
// writing. Every refusal is the host's own.
struct AccessCase {
  mode_t mode;
  Access access;
  int opened; // the descriptor's access mode, or -1 for access denied
};

TEST_F(PosixFilesTest, EachAccessLevelIsAnsweredAsTheHostWouldAndNeverOpensForWritingWhenReadingIsAsked) {
  const AccessCase cases[] = {
      {0666, Access::ReadWrite, O_RDONLY}, {0666, Access::WriteOnly, O_RDONLY}, {0666, Access::ReadOnly, O_RDONLY},
      {0444, Access::ReadWrite, -1},       {0444, Access::WriteOnly, -1},       {0444, Access::ReadOnly, O_RDONLY},
      {0222, Access::ReadWrite, -1},       {0222, Access::WriteOnly, O_WRONLY}, {0222, Access::ReadOnly, -1},
      {0000, Access::ReadWrite, -1},       {0000, Access::WriteOnly, -1},       {0000, Access::ReadOnly, -1},
  };
  ASSERT_EQ(chmod(scratch_.c_str(), 0755), 0);
  std::vector<std::string> names;
  for (const AccessCase& c : cases) {
    const std::string file = "m" + std::to_string(c.mode);
    if (std::filesystem::exists(Host(file))) continue;
    Write(file, "x");
    ASSERT_EQ(chmod(Host(file).c_str(), c.mode), 0);
  }
  for (const AccessCase& c : cases) names.push_back(Full("M" + std::to_string(c.mode)));

  // The child's exit status is 1 + the index of the first case that failed.
  const int status = InChild([&] {
    if (geteuid() == 0 && (setgroups(0, nullptr) != 0 || setgid(kNobody) != 0 || setuid(kNobody) != 0)) return 100;
    PosixFiles files;
    for (std::size_t i = 0; i < std::size(cases); ++i) {
      const auto opened = files.OpenFile(names[i], cases[i].access);
      if (cases[i].opened < 0) {
        if (!opened.failure.refused(Refusal::AccessDenied)) return static_cast<int>(i) + 1;
        continue;
      }
      if (!opened.ok() || (fcntl(opened.value, F_GETFL) & O_ACCMODE) != cases[i].opened) return static_cast<int>(i) + 1;
      if (!files.CloseFile(opened.value).ok()) return static_cast<int>(i) + 1;
    }
    return 0;
  });
  if (status == 100) GTEST_SKIP() << "cannot drop to the user nobody; the access levels are not checked";
  EXPECT_EQ(status, 0) << "1 + the index of the first failed case";
}

// The host's answer to the question of a level with writing, as the host is
// made to give it: an answer that refuses the access is the level's refusal,
// as the open would give it, so the channel tries the next level; any other
// failure is the question's own, which refuses no level and is no missing
// file, however the open would have read the same code.
TEST_F(PosixFilesTest, TheQuestionOfALevelIsItsRefusalOnlyWhenItRefusesTheAccess) {
  Write("news.bat", "x");
  const std::string name = Full("NEWS.BAT");
  struct Case {
    int error;     // the host's answer to the question
    Failure level; // the open's failure at the read-and-write level
  };
  const Case cases[] = {
      {EACCES, Failure::Refuse(Refusal::AccessDenied)},
      {EPERM, Failure::Refuse(Refusal::AccessDenied)},
      {EROFS, Failure::Refuse(Refusal::AccessDenied)},
      {ETXTBSY, Failure::Refuse(Refusal::SharingViolation)},
      {ENOENT, Failure::Refuse(Refusal::Other)}, // not a missing file: the lookup found it
      {EAGAIN, Failure::Refuse(Refusal::Other)},
      {EIO, Failure::Critical(CriticalCode::GeneralFailure, DeviceKind::Disk)},
  };
  for (const Case& c : cases) {
    const int status = InChild([&] {
      PosixFiles files;
      if (!FailCalls(__NR_faccessat2, -1, {}, c.error) || !FailCalls(__NR_faccessat, -1, {}, c.error)) {
        return kNoFilter;
      }
      return SameFailure(files.OpenFile(name, Access::ReadWrite).failure, c.level) ? 0 : 1;
    });
    if (status == kNoFilter) GTEST_SKIP() << "no filter of system calls can be installed here";
    EXPECT_EQ(status, 0) << "errno " << c.error;
  }
}

// The write-only level of a file that the host would let be written opens it
// for reading; when that open fails for any reason but a refused access, the
// failure is the level's answer, and the file is never opened for writing.
TEST_F(PosixFilesTest, AReadOpenThatFailsOtherwiseThanByARefusalIsNeverFollowedByAWriteOpen) {
  Write("news.bat", "x");
  const std::string name = Full("NEWS.BAT");
  const int status = InChild([&] {
    PosixFiles files;
    const unsigned readOpen = O_RDONLY | O_CLOEXEC | O_NOCTTY;
    if (!FailCalls(__NR_openat, -1, {readOpen}, EIO, 2)) return kNoFilter;
    const Result<Handle> opened = files.OpenFile(name, Access::WriteOnly);
    if (opened.ok()) return 1; // opened for writing
    return SameFailure(opened.failure, Failure::Critical(CriticalCode::GeneralFailure, DeviceKind::Disk)) ? 0 : 2;
  });
  if (status == kNoFilter) GTEST_SKIP() << "no filter of system calls can be installed here";
  EXPECT_EQ(status, 0) << "first failed check in the child";
}

// A folder that may be searched but not listed: the exact name is found in
// it, but a name in another case could be there unseen, so no name in it is
// taken for missing (nor, so, created in it). The refused listing is the
// lookup's failure, not a denied access level, which the channel would
// answer by trying the next level and so looking again.
TEST_F(PosixFilesTest, AFolderThatCannotBeListedIsNoProofThatANameIsMissing) {
  ASSERT_EQ(mkdir(Host("hidden").c_str(), 0755), 0);
  Write("hidden/NEWS.BAT", "found");
  Write("hidden/other.bat", "unseen");
  ASSERT_EQ(chmod(Host("hidden").c_str(), 0333), 0); // write and search, no listing
  ASSERT_EQ(chmod(scratch_.c_str(), 0755), 0);
  const std::string exact = Full("hidden\\NEWS.BAT");
  const std::string other = Full("hidden\\OTHER.BAT");
  const std::string hidden = Host("hidden");

  const int status = InChild([&] {
    if (geteuid() == 0 && (setgroups(0, nullptr) != 0 || setgid(kNobody) != 0 || setuid(kNobody) != 0)) return 100;
    PosixFiles files;
    const auto found = files.OpenFile(exact, Access::ReadOnly);
    if (!found.ok()) return 1;
    for (const Access access : {Access::ReadWrite, Access::WriteOnly, Access::ReadOnly}) {
      if (!files.OpenFile(other, access).failure.refused(Refusal::Other)) return 2;
    }
    return 0;
  });
  ASSERT_EQ(chmod(Host("hidden").c_str(), 0755), 0);
  if (status == 100) GTEST_SKIP() << "cannot drop to the user nobody; the listing is not refused";
  EXPECT_EQ(status, 0) << "first failed check in the unprivileged child";
  EXPECT_FALSE(std::filesystem::exists(Host("hidden/OTHER.BAT")));
}

// --- Symbolic links ---

// The entry that the lookup finds is the file meant, whatever it is: a link
// that leads nowhere cannot be opened, and is never taken for a missing file;
// nothing appears beside it or where it points.
TEST_F(PosixFilesTest, ALinkThatLeadsNowhereIsFoundButCannotBeOpened) {
  struct LinkCase {
    const char* link;
    const char* target;
    const char* asked;
  };
  const LinkCase cases[] = {
      {"NEWS.LNK", "nowhere", "NEWS.LNK"},          // the exact name
      {"lower.lnk", "nowhere", "LOWER.LNK"},        // upper-cased
      {"dangling.link", "nowhere", "DANGLING.LIN"}, // formed
  };
  for (const LinkCase& c : cases) {
    SCOPED_TRACE(c.link);
    ASSERT_EQ(symlink(c.target, Host(c.link).c_str()), 0);
    for (const Access access : {Access::ReadWrite, Access::WriteOnly, Access::ReadOnly}) {
      EXPECT_TRUE(files_.OpenFile(Full(c.asked), access).failure.refused(Refusal::Other));
    }
    // Neither beside the link (under the name asked) nor through it.
    EXPECT_FALSE(std::filesystem::exists(Host(c.asked)));
    EXPECT_FALSE(std::filesystem::exists(Host(c.target)));
  }
}

TEST_F(PosixFilesTest, ALinkToAFileOpensTheFileAndALinkedFolderLeadsOn) {
  Write("news.bat", "linked");
  ASSERT_EQ(mkdir(Host("real").c_str(), 0755), 0);
  Write("real/inner.bat", "inner");
  ASSERT_EQ(symlink("news.bat", Host("good.lnk").c_str()), 0);
  ASSERT_EQ(symlink("real", Host("via").c_str()), 0);
  ASSERT_EQ(symlink("nowhere", Host("gone").c_str()), 0);

  const auto linked = files_.OpenFile(Full("GOOD.LNK"), Access::ReadWrite);
  ASSERT_TRUE(linked.ok());
  EXPECT_EQ(Contents(linked.value), "linked");
  const auto inner = files_.OpenFile(Full("VIA\\INNER.BAT"), Access::ReadOnly);
  ASSERT_TRUE(inner.ok());
  EXPECT_EQ(Contents(inner.value), "inner");
  // A folder link that leads nowhere is a path that is not there.
  EXPECT_TRUE(files_.OpenFile(Full("GONE\\NEWS.BAT"), Access::ReadOnly).failure.refused(Refusal::PathNotFound));
}

// --- Regular files ---

TEST_F(PosixFilesTest, PositionedReadsOfAHundredByteFile) {
  std::string bytes;
  for (int i = 0; i < 100; ++i) bytes.push_back(static_cast<char>('!' + i % 90));
  Write("hundred", bytes);
  const auto opened = files_.OpenFile(Full("HUNDRED"), Access::ReadWrite);
  ASSERT_TRUE(opened.ok());

  struct Case {
    std::uint32_t offset;
    std::uint16_t delivered;
  };
  for (const Case c : {Case{0, 80}, Case{20, 80}, Case{21, 79}, Case{100, 0}, Case{1999999999, 0},
                       Case{0xFFFFFFFF, 0}}) {
    std::array<std::uint8_t, 80> window;
    window.fill(0xAA);
    const auto read = files_.ReadAt(opened.value, c.offset, window);
    ASSERT_TRUE(read.ok()) << c.offset;
    EXPECT_EQ(read.value, c.delivered) << c.offset;
    EXPECT_EQ(std::string(window.begin(), window.begin() + read.value), bytes.substr(std::min<std::size_t>(c.offset, 100), read.value));
    for (std::size_t i = read.value; i < window.size(); ++i) ASSERT_EQ(window[i], 0xAA) << "bytes beyond the count are the caller's";
  }
}

TEST_F(PosixFilesTest, EveryReadSeesTheFileAsItIsNow) {
  Write("live", "first version");
  const auto opened = files_.OpenFile(Full("LIVE"), Access::ReadWrite);
  ASSERT_TRUE(opened.ok());
  EXPECT_EQ(Contents(opened.value), "first version");
  Write("live", "second");
  EXPECT_EQ(Contents(opened.value), "second");
}

TEST_F(PosixFilesTest, OpenedAndCreatedHandlesAreCloseOnExec) {
  Write("news.bat", "x");
  for (const Access access : {Access::ReadWrite, Access::WriteOnly, Access::ReadOnly}) {
    const auto opened = files_.OpenFile(Full("NEWS.BAT"), access);
    ASSERT_TRUE(opened.ok());
    EXPECT_GT(opened.value, 2);
    EXPECT_NE(fcntl(opened.value, F_GETFD) & FD_CLOEXEC, 0);
    const int flags = fcntl(opened.value, F_GETFL);
    // Access with writing that the host would grant to a file that can be
    // read is taken as reading only.
    EXPECT_EQ(flags & O_ACCMODE, O_RDONLY);
    EXPECT_TRUE(files_.CloseFile(opened.value).ok());
  }
}

// --- Devices ---

TEST_F(PosixFilesTest, TheNullDeviceIsADeviceThatDeliversNothing) {
  const auto opened = files_.OpenFile("C:\\DEV\\NULL", Access::ReadWrite);
  ASSERT_TRUE(opened.ok());
  const auto info = files_.DeviceInfo(opened.value);
  ASSERT_TRUE(info.ok());
  EXPECT_TRUE(info.value.isDevice);
  EXPECT_FALSE(info.value.isConsoleIn);
  EXPECT_FALSE(info.value.isConsoleOut);
  EXPECT_TRUE(files_.SetRawMode(opened.value).ok());
  std::array<std::uint8_t, 80> window{};
  const auto read = files_.ReadAt(opened.value, 12345, window);
  ASSERT_TRUE(read.ok());
  EXPECT_EQ(read.value, 0);
  EXPECT_TRUE(files_.CloseFile(opened.value).ok());
}

// A pseudo-terminal: its controller end, and the full name of its terminal end.
struct PseudoTerminal {
  int controller = -1;
  std::string terminal; // host path
  std::string fullName;

  bool Open() {
    controller = posix_openpt(O_RDWR | O_NOCTTY);
    if (controller < 0 || grantpt(controller) != 0 || unlockpt(controller) != 0) return false;
    terminal = ptsname(controller);
    fullName = "C:" + terminal;
    for (char& c : fullName) c = c == '/' ? '\\' : (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
    return true;
  }
  ~PseudoTerminal() {
    if (controller >= 0) close(controller);
  }
};

TEST_F(PosixFilesTest, ATerminalIsSwitchedToRawModeAndPutBackAtTheClose) {
  PseudoTerminal pty;
  ASSERT_TRUE(pty.Open());
  const int watcher = open(pty.terminal.c_str(), O_RDWR | O_NOCTTY);
  ASSERT_GE(watcher, 0);
  termios before{};
  ASSERT_EQ(tcgetattr(watcher, &before), 0);
  ASSERT_NE(before.c_lflag & ICANON, 0u);

  const auto opened = files_.OpenFile(pty.fullName, Access::ReadWrite);
  ASSERT_TRUE(opened.ok());
  const auto info = files_.DeviceInfo(opened.value);
  ASSERT_TRUE(info.ok());
  EXPECT_TRUE(info.value.isDevice);
  EXPECT_FALSE(info.value.isConsoleIn) << "only standard input can be the console";
  ASSERT_TRUE(files_.SetRawMode(opened.value).ok());
  termios raw{};
  ASSERT_EQ(tcgetattr(watcher, &raw), 0);
  EXPECT_EQ(raw.c_lflag & (ICANON | ECHO | ISIG), 0u);
  EXPECT_EQ(raw.c_iflag & ICRNL, 0u);

  // The position is ignored and one read delivers what the terminal has,
  // a carriage return unchanged.
  ASSERT_EQ(write(pty.controller, "ab\r", 3), 3);
  std::array<std::uint8_t, 80> window{};
  const auto read = files_.ReadAt(opened.value, 4000, window);
  ASSERT_TRUE(read.ok());
  EXPECT_EQ(std::string(window.begin(), window.begin() + read.value), "ab\r");

  EXPECT_TRUE(files_.CloseFile(opened.value).ok());
  termios after{};
  ASSERT_EQ(tcgetattr(watcher, &after), 0);
  EXPECT_EQ(after.c_lflag, before.c_lflag);
  EXPECT_EQ(after.c_iflag, before.c_iflag);
  EXPECT_EQ(after.c_oflag, before.c_oflag);
  close(watcher);
}

// Raw mode is the same whatever the terminal was set to: a read returns at
// the first byte, with no timer. (Its eight bits without parity cannot be
// shown here: a pseudo-terminal refuses any other character size or parity.)
// A terminal that has hung up cannot be switched, which is a failure of the
// device, as a device that is no terminal (the null device) is not.
TEST_F(PosixFilesTest, RawModeReadsAtTheFirstByteAndATerminalThatHungUpIsAFailure) {
  PseudoTerminal pty;
  ASSERT_TRUE(pty.Open());
  const int watcher = open(pty.terminal.c_str(), O_RDWR | O_NOCTTY);
  ASSERT_GE(watcher, 0);
  termios timed{};
  ASSERT_EQ(tcgetattr(watcher, &timed), 0);
  timed.c_cc[VMIN] = 4;
  timed.c_cc[VTIME] = 5;
  ASSERT_EQ(tcsetattr(watcher, TCSANOW, &timed), 0);
  const auto opened = files_.OpenFile(pty.fullName, Access::ReadOnly);
  ASSERT_TRUE(opened.ok());
  ASSERT_TRUE(files_.SetRawMode(opened.value).ok());
  termios raw{};
  ASSERT_EQ(tcgetattr(watcher, &raw), 0);
  EXPECT_EQ(raw.c_cflag & CSIZE, tcflag_t{CS8});
  EXPECT_EQ(raw.c_cflag & PARENB, 0u);
  EXPECT_EQ(raw.c_cc[VMIN], 1);
  EXPECT_EQ(raw.c_cc[VTIME], 0);
  EXPECT_TRUE(files_.CloseFile(opened.value).ok());
  close(watcher);

  PseudoTerminal hungUp;
  ASSERT_TRUE(hungUp.Open());
  const auto batch = files_.OpenFile(hungUp.fullName, Access::ReadOnly);
  ASSERT_TRUE(batch.ok());
  close(hungUp.controller);
  hungUp.controller = -1;
  const Failure refused = files_.SetRawMode(batch.value);
  EXPECT_TRUE(SameFailure(refused, Failure::Critical(CriticalCode::GeneralFailure, DeviceKind::Character)));
  files_.CloseFile(batch.value);

  const auto null = files_.OpenFile("C:\\DEV\\NULL", Access::ReadOnly);
  ASSERT_TRUE(null.ok());
  EXPECT_TRUE(files_.SetRawMode(null.value).ok());
  EXPECT_TRUE(files_.CloseFile(null.value).ok());
}

TEST_F(PosixFilesTest, ATerminalOpenedAsTheBatchNeverBecomesTheControllingTerminal) {
  PseudoTerminal pty;
  ASSERT_TRUE(pty.Open());
  const std::string name = pty.fullName;
  // A new session without a controlling terminal would take the first
  // terminal it opens, unless the open says not to.
  const int status = InChild([&] {
    if (setsid() < 0) return 1;
    PosixFiles files;
    if (!files.OpenFile(name, Access::ReadWrite).ok()) return 2;
    const int tty = open("/dev/tty", O_RDWR);
    return tty < 0 ? 0 : 3;
  });
  EXPECT_EQ(status, 0);
}

TEST(PosixFilesConsole, StandardHandlesAreTheConsoleOnlyWhenTheyAreTerminals) {
  PseudoTerminal pty;
  ASSERT_TRUE(pty.Open());
  const std::string terminal = pty.terminal;
  const int status = InChild([&] {
    const int fd = open(terminal.c_str(), O_RDWR | O_NOCTTY);
    if (fd < 0 || dup2(fd, 0) < 0 || dup2(fd, 1) < 0) return 1;
    PosixFiles files;
    const auto in = files.DeviceInfo(0);
    const auto out = files.DeviceInfo(1);
    if (!in.ok() || !in.value.isDevice || !in.value.isConsoleIn || in.value.isConsoleOut) return 2;
    if (!out.ok() || !out.value.isDevice || !out.value.isConsoleOut || out.value.isConsoleIn) return 3;
    const int null = open("/dev/null", O_RDWR);
    if (null < 0 || dup2(null, 0) < 0) return 4;
    const auto nullIn = files.DeviceInfo(0);
    if (!nullIn.ok() || !nullIn.value.isDevice || nullIn.value.isConsoleIn) return 5;
    int pipeEnds[2];
    if (pipe(pipeEnds) != 0 || dup2(pipeEnds[1], 1) < 0) return 6;
    const auto pipeOut = files.DeviceInfo(1);
    if (!pipeOut.ok() || pipeOut.value.isDevice || pipeOut.value.isConsoleOut) return 7;
    return 0;
  });
  EXPECT_EQ(status, 0) << "first failed check in the child";

  // A terminal that has hung up is a terminal still, by the one rule the
  // console's input is judged by too.
  PseudoTerminal hungUp;
  ASSERT_TRUE(hungUp.Open());
  const int slave = open(hungUp.terminal.c_str(), O_RDWR | O_NOCTTY);
  ASSERT_GE(slave, 0);
  close(hungUp.controller);
  hungUp.controller = -1;
  const int afterHangUp = InChild([&] {
    if (dup2(slave, 1) < 0) return 1;
    PosixFiles files;
    const auto out = files.DeviceInfo(1);
    return out.ok() && out.value.isDevice && out.value.isConsoleOut ? 0 : 2;
  });
  EXPECT_EQ(afterHangUp, 0) << "first failed check in the child";
  close(slave);
}

// --- FIFOs and pipes ---

// Bytes that tell their own position.
std::string PatternBytes(std::size_t count) {
  std::string bytes;
  for (std::size_t i = 0; i < count; ++i) bytes.push_back(static_cast<char>((i * 7 + 3) % 256));
  return bytes;
}

// Writes the bytes in pieces with pauses between them, so that the reader's
// reads come back short before the end, then closes the writer's end.
void TrickleInto(int fd, const std::string& bytes) {
  for (std::size_t at = 0; at < bytes.size(); at += 700) {
    const std::size_t count = std::min<std::size_t>(700, bytes.size() - at);
    if (write(fd, bytes.data() + at, count) != static_cast<ssize_t>(count)) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  close(fd);
}

TEST_F(PosixFilesTest, AFifoOpensOnlyForReadingAndReadsForwardOnly) {
  ASSERT_EQ(mkfifo(Host("feed").c_str(), 0644), 0);
  // Neither waits for a reader nor opens the FIFO; a child, so that an open
  // that waits for a reader ends in the alarm instead of hanging the tests.
  const std::string name = Full("FEED");
  const int refusals = InChild([&] {
    alarm(5);
    PosixFiles files;
    if (!files.OpenFile(name, Access::ReadWrite).failure.refused(Refusal::AccessDenied)) return 1;
    if (!files.OpenFile(name, Access::WriteOnly).failure.refused(Refusal::AccessDenied)) return 2;
    return 0;
  });
  EXPECT_EQ(refusals, 0) << "-1: an open waited for a reader";

  const std::string bytes = PatternBytes(20000);
  const std::string path = Host("feed");
  std::jthread writer([&] { TrickleInto(open(path.c_str(), O_WRONLY), bytes); });
  const auto opened = files_.OpenFile(Full("FEED"), Access::ReadOnly);
  ASSERT_TRUE(opened.ok());
  const auto info = files_.DeviceInfo(opened.value);
  EXPECT_TRUE(info.ok() && !info.value.isDevice);

  struct Step {
    std::uint32_t offset;
    std::size_t size;
    std::size_t delivered; // SIZE_MAX: refused as a seek back
  };
  const Step steps[] = {
      {0, 10, 10},
      {5, 80, 80},           // back into the last read's bytes: served from them, then on from the pipe
      {7, 20, 20},           // wholly within the last read's bytes
      {4, 80, SIZE_MAX},     // before the last read's bytes: refused as a seek back
      {10000, 80, 80},       // forward over many pieces: dropped on the way
      {9999, 80, SIZE_MAX},  // one byte before the last read
      {10079, 80, 80},       // the last read's last byte, then on from the pipe
      {10080, 3000, 3000},   // across several short reads of the pipe
      {19990, 80, 10},       // meets the end
      {30000, 80, 0},        // past the end
  };
  for (const Step& step : steps) {
    std::vector<std::uint8_t> window(step.size);
    const auto read = files_.ReadAt(opened.value, step.offset, window);
    if (step.delivered == SIZE_MAX) {
      EXPECT_TRUE(read.failure.refused(Refusal::SeekRefused)) << step.offset;
      continue;
    }
    ASSERT_TRUE(read.ok()) << step.offset;
    EXPECT_EQ(read.value, step.delivered) << step.offset;
    const std::size_t from = std::min<std::size_t>(step.offset, bytes.size());
    EXPECT_EQ(std::string(window.begin(), window.begin() + read.value), bytes.substr(from, read.value)) << step.offset;
  }
  writer.join();
  EXPECT_TRUE(files_.CloseFile(opened.value).ok());
}

TEST_F(PosixFilesTest, AnAnonymousPipeNamedThroughProcIsReadAsAFifo) {
  // What a shell's process substitution hands over: /dev/fd/N of a pipe.
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  const std::string name = "C:\\PROC\\SELF\\FD\\" + std::to_string(ends[0]);
  EXPECT_TRUE(files_.OpenFile(name, Access::ReadWrite).failure.refused(Refusal::AccessDenied));
  const auto opened = files_.OpenFile(name, Access::ReadOnly);
  ASSERT_TRUE(opened.ok());
  close(ends[0]);
  const std::string bytes = PatternBytes(5000);
  std::jthread writer([&] { TrickleInto(ends[1], bytes); });
  std::array<std::uint8_t, 80> window{};
  const auto read = files_.ReadAt(opened.value, 4950, window);
  writer.join();
  ASSERT_TRUE(read.ok());
  EXPECT_EQ(read.value, 50);
  EXPECT_EQ(std::string(window.begin(), window.begin() + 50), bytes.substr(4950));
}

// --- Standard handles ---

TEST(PosixFilesStandardHandles, AClosedStandardHandleIsReopenedOnTheNullDevice) {
  struct stat null {};
  ASSERT_EQ(stat("/dev/null", &null), 0);
  const std::vector<std::vector<int>> closings = {{0}, {1}, {2}, {0, 1, 2}};
  for (const auto& closed : closings) {
    const int status = InChild([&] {
      for (const int fd : closed) close(fd);
      PosixFiles files;
      for (const int fd : closed) {
        struct stat now {};
        if (fstat(fd, &now) != 0) return 1;
        if (!S_ISCHR(now.st_mode) || now.st_rdev != null.st_rdev) return 2;
      }
      const auto opened = files.OpenFile("C:\\DEV\\ZERO", Access::ReadOnly);
      if (!opened.ok() || opened.value <= 2) return 3;
      return 0;
    });
    EXPECT_EQ(status, 0) << "closed " << closed.size() << " handle(s) from " << closed.front();
  }
}

TEST(PosixFilesStandardHandles, TheBatchKeepsOffAStandardHandleClosedLater) {
  const int status = InChild([] {
    PosixFiles files;
    close(1);
    const auto opened = files.OpenFile("C:\\DEV\\ZERO", Access::ReadOnly);
    if (!opened.ok()) return 1;
    if (opened.value <= 2) return 2;
    if ((fcntl(opened.value, F_GETFD) & FD_CLOEXEC) == 0) return 3;
    // The standard number that the open was given is closed again: the batch
    // is not held twice, and the report never reaches it.
    if (fcntl(1, F_GETFD) != -1 || errno != EBADF) return 4;
    return 0;
  });
  EXPECT_EQ(status, 0);
}

// --- Reading and writing where the handle stands ---

TEST(PosixFilesStreams, ReadBytesAndWriteBytesOverAPipe) {
  PosixFiles files;
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  const std::array<std::uint8_t, 3> bytes{'x', 'y', 'z'};
  const auto written = files.WriteBytes(static_cast<Handle>(ends[1]), bytes);
  ASSERT_TRUE(written.ok());
  EXPECT_EQ(written.value, 3);
  std::array<std::uint8_t, 10> buffer{};
  const auto read = files.ReadBytes(static_cast<Handle>(ends[0]), buffer);
  ASSERT_TRUE(read.ok());
  EXPECT_EQ(read.value, 3) << "one read delivers what is there";

  // A closed pipe is a plain refusal once SIGPIPE is ignored, as the console does.
  close(ends[0]);
  struct sigaction ignore {}, previous {};
  ignore.sa_handler = SIG_IGN;
  ASSERT_EQ(sigaction(SIGPIPE, &ignore, &previous), 0);
  const auto broken = files.WriteBytes(static_cast<Handle>(ends[1]), bytes);
  sigaction(SIGPIPE, &previous, nullptr);
  EXPECT_TRUE(broken.failure.refused(Refusal::Other));
  close(ends[1]);
  EXPECT_TRUE(files.ReadBytes(static_cast<Handle>(ends[0]), buffer).failure.refused(Refusal::Other));
}

// One read or write moves at most 65535 bytes, the most that its count can
// tell: a larger buffer is read or written only that far, never by a count
// that wrapped.
TEST_F(PosixFilesTest, OneReadOrWriteMovesAtMostSixteenBitsOfBytes) {
  Write("big.bat", std::string(70000, 'b'));
  const auto file = files_.OpenFile(Full("BIG.BAT"), Access::ReadOnly);
  const auto zero = files_.OpenFile("C:\\DEV\\ZERO", Access::ReadOnly);
  ASSERT_TRUE(file.ok());
  ASSERT_TRUE(zero.ok());
  std::vector<std::uint8_t> buffer(70000);
  const auto positioned = files_.ReadAt(file.value, 0, buffer);
  ASSERT_TRUE(positioned.ok());
  EXPECT_EQ(positioned.value, 65535);
  const auto delivered = files_.ReadBytes(zero.value, buffer);
  ASSERT_TRUE(delivered.ok());
  EXPECT_EQ(delivered.value, 65535);
  const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
  ASSERT_GE(null, 0);
  const auto written = files_.WriteBytes(static_cast<Handle>(null), buffer);
  ASSERT_TRUE(written.ok());
  EXPECT_EQ(written.value, 65535);
  close(null);
  EXPECT_TRUE(files_.CloseFile(file.value).ok());
  EXPECT_TRUE(files_.CloseFile(zero.value).ok());
}

// A close that the host fails is a critical failure of the handle's device:
// the disk for a file, a character device for a device, as the kind that the
// open found says (the descriptor itself is not asked again).
TEST_F(PosixFilesTest, AFailedCloseIsAFailureOfTheHandlesDevice) {
  Write("news.bat", "x");
  const std::string name = Full("NEWS.BAT");
  const int status = InChild([&] {
    PosixFiles files;
    const auto file = files.OpenFile(name, Access::ReadOnly);
    const auto device = files.OpenFile("C:\\DEV\\ZERO", Access::ReadOnly);
    if (!file.ok() || !device.ok()) return 1;
    if (!FailCalls(__NR_close, -1, {}, EIO)) return kNoFilter;
    const Failure fileClosed = files.CloseFile(file.value);
    const Failure deviceClosed = files.CloseFile(device.value);
    if (!SameFailure(fileClosed, Failure::Critical(CriticalCode::GeneralFailure, DeviceKind::Disk))) return 2;
    if (!SameFailure(deviceClosed, Failure::Critical(CriticalCode::GeneralFailure, DeviceKind::Character))) return 3;
    return 0;
  });
  if (status == kNoFilter) GTEST_SKIP() << "no filter of system calls can be installed here";
  EXPECT_EQ(status, 0) << "first failed check in the child";
}

// Standard input left non-blocking by another program, and slow to deliver:
// the read waits for the byte, as it would on a blocking input, instead of
// answering that there is none.
TEST(PosixFilesStreams, ANonBlockingInputThatIsSlowIsWaitedFor) {
  PosixFiles files;
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  ASSERT_EQ(fcntl(ends[0], F_SETFL, fcntl(ends[0], F_GETFL) | O_NONBLOCK), 0);
  std::jthread writer([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const ssize_t written = write(ends[1], "q", 1);
    (void)written;
  });
  std::array<std::uint8_t, 1> byte{};
  const auto read = files.ReadBytes(static_cast<Handle>(ends[0]), byte);
  ASSERT_TRUE(read.ok());
  EXPECT_EQ(read.value, 1);
  EXPECT_EQ(byte[0], 'q');
  writer.join();
  close(ends[0]);
  close(ends[1]);
}

// --- Host errors ---

struct ErrorCase {
  int error;
  HostCall call;
  DeviceKind device;
  Failure expected;
};

TEST(PosixFilesErrors, TheTableMapsHostCodesToFailures) {
  using C = CriticalCode;
  using D = DeviceKind;
  const auto R = Failure::Refuse;
  const auto K = Failure::Critical;
  const ErrorCase cases[] = {
      {ENOENT, HostCall::Open, D::Disk, R(Refusal::FileNotFound)},
      {ENOTDIR, HostCall::Open, D::Disk, R(Refusal::PathNotFound)},
      {EMFILE, HostCall::Open, D::Disk, R(Refusal::NoHandleLeft)},
      {ENFILE, HostCall::Open, D::Disk, R(Refusal::NoHandleLeft)},
      {EACCES, HostCall::Open, D::Disk, R(Refusal::AccessDenied)},
      {EPERM, HostCall::Open, D::Disk, R(Refusal::AccessDenied)},
      {EISDIR, HostCall::Open, D::Disk, R(Refusal::AccessDenied)},
      {ETXTBSY, HostCall::Open, D::Disk, R(Refusal::SharingViolation)},
      {EAGAIN, HostCall::Read, D::Disk, R(Refusal::LockViolation)},
      {ENOSPC, HostCall::Open, D::Disk, R(Refusal::NoDirectoryEntry)},
      {EDQUOT, HostCall::Open, D::Disk, R(Refusal::NoDirectoryEntry)},
      // A write whose bytes a full disk or quota, or the size limit, lost is
      // a failure of the device, on a disk or a device alike.
      {ENOSPC, HostCall::Write, D::Disk, K(C::GeneralFailure, D::Disk, false)},
      {ENOSPC, HostCall::Write, D::Character, K(C::GeneralFailure, D::Character, false)},
      {EDQUOT, HostCall::Write, D::Disk, K(C::GeneralFailure, D::Disk, false)},
      {EFBIG, HostCall::Write, D::Disk, K(C::GeneralFailure, D::Disk, false)},
      {EFBIG, HostCall::Read, D::Disk, R(Refusal::Other)},
      // A refused write stays a refusal, which the report passes over.
      {EBADF, HostCall::Write, D::Disk, R(Refusal::Other)},
      {EINVAL, HostCall::Write, D::Disk, R(Refusal::Other)},
      {EROFS, HostCall::Open, D::Disk, R(Refusal::AccessDenied)},
      {EEXIST, HostCall::Open, D::Disk, R(Refusal::Other)}, // only a creation gives it; none is made
      {ENOMEDIUM, HostCall::Open, D::Disk, K(C::NotReady, D::Disk, false)},
      {ENOMEDIUM, HostCall::Read, D::Character, K(C::NotReady, D::Disk, false)}, // a medium is a disk's
      {EMEDIUMTYPE, HostCall::Open, D::Disk, K(C::UnknownMedium, D::Disk, false)},
      {EMEDIUMTYPE, HostCall::Read, D::Character, K(C::UnknownMedium, D::Disk, false)},
      {ETIMEDOUT, HostCall::Open, D::Disk, K(C::NotReady, D::Disk, false)},
      {ETIMEDOUT, HostCall::Read, D::Character, K(C::NotReady, D::Character, false)}, // the device that timed out
      {EIO, HostCall::Read, D::Disk, K(C::GeneralFailure, D::Disk, false)},
      {EIO, HostCall::Read, D::Character, K(C::GeneralFailure, D::Character, false)},
      {ENXIO, HostCall::Open, D::Character, K(C::UnknownUnit, D::Character, false)},
      {ENODEV, HostCall::Open, D::Disk, K(C::UnknownUnit, D::Disk, false)},
      {ENODEV, HostCall::Read, D::Character, K(C::UnknownUnit, D::Character, false)},
      {ESPIPE, HostCall::Read, D::Disk, R(Refusal::SeekRefused)},
      {EPIPE, HostCall::Write, D::Disk, R(Refusal::Other)},
      {EXDEV, HostCall::Open, D::Disk, R(Refusal::Other)}, // not in the table
      {ELOOP, HostCall::Open, D::Disk, R(Refusal::Other)},
      // A lookup or an inquiry that fails answers no open: never a denial
      // (which would have the next access level tried) nor a missing file.
      {EACCES, HostCall::Inquire, D::Disk, R(Refusal::Other)},
      {EPERM, HostCall::Inquire, D::Disk, R(Refusal::Other)},
      {ETXTBSY, HostCall::Inquire, D::Disk, R(Refusal::Other)},
      {EAGAIN, HostCall::Inquire, D::Disk, R(Refusal::Other)},
      {ENOSPC, HostCall::Inquire, D::Disk, R(Refusal::Other)},
      {EROFS, HostCall::Inquire, D::Disk, R(Refusal::Other)},
      {ENOENT, HostCall::Inquire, D::Disk, R(Refusal::Other)},
      {ENOTDIR, HostCall::Inquire, D::Disk, R(Refusal::PathNotFound)},
      {EMFILE, HostCall::Inquire, D::Disk, R(Refusal::NoHandleLeft)},
      {EIO, HostCall::Inquire, D::Disk, K(C::GeneralFailure, D::Disk, false)},
  };
  for (const ErrorCase& c : cases) {
    EXPECT_TRUE(SameFailure(HostFailure(c.error, c.call, c.device), c.expected))
        << "errno " << c.error << " call " << static_cast<int>(c.call);
  }
}

// A stand-in for a host call: fails with the scripted errno codes in turn, then succeeds.
struct ScriptedCall {
  std::vector<int> failures; // errno of each failing attempt, in order
  int calls = 0;
  int operator()() {
    if (static_cast<std::size_t>(calls) < failures.size()) {
      errno = failures[static_cast<std::size_t>(calls++)];
      return -1;
    }
    ++calls;
    return 7;
  }
};

TEST(PosixRetry, OnlyAnInterruptedCallIsMadeAgain) {
  struct Case {
    std::vector<int> failures;
    int result; // what the helper gives
    int calls;  // attempts made
    int error;  // errno afterwards
  };
  const Case cases[] = {
      {{}, 7, 1, 0},
      {{EINTR}, 7, 2, 0},
      {{EINTR, EINTR, EINTR}, 7, 4, 0},
      {{EIO}, -1, 1, EIO},
      {{EINTR, EAGAIN, EINTR}, -1, 2, EAGAIN}, // a failure other than EINTR ends the retrying
  };
  for (const Case& c : cases) {
    ScriptedCall call{c.failures};
    const int result = RetryInterrupted(call);
    EXPECT_EQ(result, c.result) << "after " << c.failures.size() << " scripted failures";
    EXPECT_EQ(call.calls, c.calls) << "after " << c.failures.size() << " scripted failures";
    EXPECT_EQ(errno, c.error) << "after " << c.failures.size() << " scripted failures";
  }
}

TEST(PosixRetry, ANullPointerWithoutAReasonIsAnAnswerNotAFailure) {
  // The end of a listing: readdir gives a null pointer and leaves errno alone,
  // which the helper has cleared, even when it held EINTR before the call.
  int calls = 0;
  errno = EINTR;
  const void* end = RetryInterrupted([&]() -> const void* {
    ++calls;
    return nullptr;
  });
  EXPECT_EQ(end, nullptr);
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(errno, 0);

  // An interrupted pointer call is made again.
  calls = 0;
  static const int kListed = 1;
  const void* found = RetryInterrupted([&]() -> const void* {
    if (calls++ == 0) {
      errno = EINTR;
      return nullptr;
    }
    return &kListed;
  });
  EXPECT_EQ(found, &kListed);
  EXPECT_EQ(calls, 2);
}

TEST(PosixRetry, CloseIsMadeOnceAndAnInterruptionCountsAsDone) {
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  EXPECT_EQ(CloseOnce(ends[0]), 0);
  EXPECT_EQ(CloseOnce(ends[1]), 0);
  // A descriptor that is not open is a real failure, reported once.
  EXPECT_EQ(CloseOnce(ends[1]), -1);
  EXPECT_EQ(errno, EBADF);
}

TEST_F(PosixFilesTest, ARunningProgramOpensForReadingAtEveryLevel) {
  // The test program itself is running, so the host would refuse to open it
  // for writing (ETXTBSY, a sharing violation). Its permissions grant
  // reading and writing, and it can be read, so no level asks to write it:
  // each opens it for reading, the same outcome as read-only access.
  std::string full = "C:" + std::filesystem::read_symlink("/proc/self/exe").string();
  for (char& c : full) c = c == '/' ? '\\' : c;
  for (const Access access : {Access::ReadWrite, Access::WriteOnly, Access::ReadOnly}) {
    const auto opened = files_.OpenFile(full, access);
    ASSERT_TRUE(opened.ok());
    EXPECT_EQ(fcntl(opened.value, F_GETFL) & O_ACCMODE, O_RDONLY);
    EXPECT_TRUE(files_.CloseFile(opened.value).ok());
  }
}

TEST_F(PosixFilesTest, NoDescriptorLeftIsNoHandleLeft) {
  Write("news.bat", "x");
  const std::string name = Full("NEWS.BAT");
  const int status = InChild([&] {
    PosixFiles files;
    const rlimit limit{static_cast<rlim_t>(LowestFreeDescriptor()), static_cast<rlim_t>(LowestFreeDescriptor())};
    if (setrlimit(RLIMIT_NOFILE, &limit) != 0) return 1;
    if (!files.OpenFile(name, Access::ReadOnly).failure.refused(Refusal::NoHandleLeft)) return 2;
    // A name not there exactly needs the folder's listing, which needs a
    // descriptor: no handle left, never a name taken for missing.
    if (!files.OpenFile(name + "X", Access::ReadOnly).failure.refused(Refusal::NoHandleLeft)) return 3;
    return 0;
  });
  EXPECT_EQ(status, 0);
}

} // namespace
} // namespace korvalt
