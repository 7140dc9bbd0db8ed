// The batch file channel over the real POSIX platform, in a scratch folder
// that is the working directory: names typed in upper case find the files on
// disk, a name that matches no file is not found and nothing is created, a directory
// and a missing directory give their run errors, a read-only file opens for
// reading, positioned reads of a 100-byte file, the null device, and a FIFO
// read forward only, links that lead nowhere, and working directories that no
// full name can hold.
#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <climits>
#include <cstdint>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "platform/posix/posix_platform.h"
#include "runtime/batch_channel.h"
#include "tests/support/scratch_dir.h"

namespace korvalt {
namespace {

constexpr uid_t kNobody = 65534;

class PosixChannelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(getcwd(saved_, sizeof saved_), nullptr);
    ASSERT_EQ(chdir(scratch_.c_str()), 0);
  }
  void TearDown() override {
    channel_.CloseAll(platform_);
    EXPECT_EQ(chdir(saved_), 0);
  }

  void Write(const std::string& name, std::string_view contents) const {
    const int fd = open((scratch_ + "/" + name).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0) << name;
    ASSERT_EQ(write(fd, contents.data(), contents.size()), static_cast<ssize_t>(contents.size()));
    close(fd);
  }

  // A writer that opens the FIFO of that name and writes the bytes into it.
  std::jthread Feed(const std::string& name, const std::string& bytes) const {
    return std::jthread([path = scratch_ + "/" + name, &bytes] {
      const int fd = open(path.c_str(), O_WRONLY);
      if (fd < 0) return;
      const ssize_t written = write(fd, bytes.data(), bytes.size());
      (void)written;
      close(fd);
    });
  }

  bool Exists(const std::string& name) const { return std::filesystem::exists(scratch_ + "/" + name); }

  StepStatus Open(std::string_view name) { return channel_.Open(platform_, name, kBatchFileNumber, kDefaultRecordLength); }

  StepStatus Read(std::int32_t position) { return channel_.ReadAt(platform_, kBatchFileNumber, position, window_, 0); }

  std::string Window() const { return std::string(window_.begin(), window_.end()); }

  testing::ScratchDir dir_;
  const std::string scratch_ = dir_.path();
  char saved_[PATH_MAX] = {};
  char program_[8] = "korvalt";
  char* argv_[2] = {program_, nullptr};
  PosixPlatform platform_{1, argv_};
  BatchChannel channel_;
  std::array<std::uint8_t, 80> window_{};
};

TEST_F(PosixChannelTest, ANameTypedInUpperCaseOpensTheFileOnDisk) {
  Write("news.batch", "#! rnews 12\nPath: a!b\n");
  ASSERT_TRUE(Open("NEWS.BATCH").ok());
  ASSERT_TRUE(Read(1).ok());
  EXPECT_EQ(Window().substr(0, 22), "#! rnews 12\nPath: a!b\n");
  EXPECT_EQ(channel_.EndOfFile(kBatchFileNumber), -1);
  EXPECT_FALSE(Exists("NEWS.BAT")) << "nothing is created";
}

// A name that matches no file is 53, and nothing is created: in the working
// directory, in a sub-folder, and a name that the channel tries upper-cased
// and that is there in no case, beside files whose names are near it.
TEST_F(PosixChannelTest, ANameThatMatchesNoFileIsNotFoundAndNothingIsCreated) {
  ASSERT_EQ(mkdir((scratch_ + "/sub").c_str(), 0755), 0);
  Write("news.bat", "x");
  Write("sub/news.bat", "x");
  const std::vector<std::string> before = dir_.Tree();
  for (const char* name : {"NEWFILE.BATCH", "newfile.bat", "SUB\\NEWFILE.BAT", "sub/nws.bat", "nws.bat", "NEWS"}) {
    BatchChannel channel;
    const StepStatus status = channel.Open(platform_, name, kBatchFileNumber, kDefaultRecordLength);
    ASSERT_TRUE(status.failed) << name;
    EXPECT_EQ(status.error, errors::FileNotFound) << name << " gave " << int{status.error.code};
    EXPECT_FALSE(channel.IsOpen()) << name;
  }
  EXPECT_EQ(dir_.Tree(), before);
}

struct ErrorCase {
  const char* name;
  MessageKey error;
};

TEST_F(PosixChannelTest, DirectoriesAndMissingPathsGiveTheirRunErrors) {
  ASSERT_EQ(mkdir((scratch_ + "/news").c_str(), 0755), 0);
  Write("plain", "x");
  const ErrorCase cases[] = {
      {"NEWS", errors::PathFileAccessError},           // a directory, at every access level
      {"\\", errors::PathFileAccessError},             // the root
      {"NODIR\\NEWS.BAT", errors::PathNotFound},
      {"NEWS\\NODIR\\NEWS.BAT", errors::PathNotFound},
      {"PLAIN\\NEWS.BAT", errors::PathNotFound},       // a file on the way
      {"D:NEWS.BAT", errors::DeviceUnavailable},       // no drive but C:
  };
  for (const ErrorCase& c : cases) {
    BatchChannel channel;
    const StepStatus status = channel.Open(platform_, c.name, kBatchFileNumber, kDefaultRecordLength);
    ASSERT_TRUE(status.failed) << c.name;
    EXPECT_EQ(status.error, c.error) << c.name << " gave " << int{status.error.code};
    EXPECT_FALSE(channel.IsOpen()) << c.name;
  }
  EXPECT_FALSE(Exists("news/NEWS.BAT"));
}

// A link found in any case form is the file meant: one that leads nowhere
// ends the open in a path/file access error, and nothing is created beside
// it or where it points.
TEST_F(PosixChannelTest, ALinkThatLeadsNowhereIsAnAccessErrorAndNothingIsCreated) {
  ASSERT_EQ(symlink("nowhere", (scratch_ + "/NEWS.LNK").c_str()), 0);
  ASSERT_EQ(symlink("nowhere", (scratch_ + "/lower.lnk").c_str()), 0);
  for (const char* name : {"NEWS.LNK", "lower.lnk"}) {
    BatchChannel channel;
    const StepStatus status = channel.Open(platform_, name, kBatchFileNumber, kDefaultRecordLength);
    ASSERT_TRUE(status.failed) << name;
    EXPECT_EQ(status.error, errors::PathFileAccessError) << name << " gave " << int{status.error.code};
  }
  EXPECT_FALSE(Exists("LOWER.LNK"));
  EXPECT_FALSE(Exists("nowhere"));
}

// The working directory as the current directory: one that the platform's
// names cannot express is a device that is unavailable, and one too long for
// any full name is a bad file name, however long it is.
TEST_F(PosixChannelTest, WorkingDirectoriesThatNoFullNameCanHold) {
  struct Case {
    std::string directory; // under the scratch folder
    MessageKey error;
  };
  std::string deep = "d";
  while (scratch_.size() + deep.size() < 300) deep += "/deepfold";
  const Case cases[] = {
      {"a\\b", errors::DeviceUnavailable},
      {deep.substr(0, 130), errors::BadFileName},
      {deep, errors::BadFileName},
  };
  for (const Case& c : cases) {
    std::filesystem::create_directories(scratch_ + "/" + c.directory);
    ASSERT_EQ(chdir((scratch_ + "/" + c.directory).c_str()), 0) << c.directory;
    BatchChannel channel;
    const StepStatus status = channel.Open(platform_, "NEWS.BAT", kBatchFileNumber, kDefaultRecordLength);
    ASSERT_TRUE(status.failed) << c.directory;
    EXPECT_EQ(status.error, c.error) << c.directory << " gave " << int{status.error.code};
    // A name from the root still opens: it needs no current directory.
    Write("top.bat", "x");
    EXPECT_TRUE(channel.Open(platform_, scratch_ + "/top.bat", kBatchFileNumber, kDefaultRecordLength).ok());
    EXPECT_TRUE(channel.CloseAll(platform_).ok());
    EXPECT_FALSE(std::filesystem::exists("NEWS.BAT")) << c.directory;
  }
}

TEST_F(PosixChannelTest, AHundredByteFileReadAtItsEdges) {
  std::string bytes;
  for (int i = 0; i < 100; ++i) bytes.push_back(static_cast<char>('A' + i % 26));
  Write("hundred.bat", bytes);
  ASSERT_TRUE(Open("HUNDRED.BAT").ok());

  struct Case {
    std::int32_t position;
    std::size_t delivered;
    std::int16_t endOfFile;
  };
  for (const Case c : {Case{1, 80, 0}, Case{21, 80, 0}, Case{22, 79, -1}, Case{101, 0, -1},
                       Case{2000000000, 0, -1}}) {
    window_.fill(' ');
    ASSERT_TRUE(Read(c.position).ok()) << c.position;
    const std::size_t from = std::min<std::size_t>(static_cast<std::size_t>(c.position - 1), 100);
    const std::string expected = bytes.substr(from, c.delivered) + std::string(80 - c.delivered, '\0');
    EXPECT_EQ(Window(), expected) << c.position;
    EXPECT_EQ(channel_.EndOfFile(kBatchFileNumber), c.endOfFile) << c.position;
  }
}

TEST_F(PosixChannelTest, TheNullDeviceOpensAsADevice) {
  for (const char* name : {"\\DEV\\NULL", "/dev/null", "C:\\DEV\\NULL"}) {
    BatchChannel channel;
    ASSERT_TRUE(channel.Open(platform_, name, kBatchFileNumber, kDefaultRecordLength).ok()) << name;
    window_.fill(' ');
    ASSERT_TRUE(channel.ReadAt(platform_, kBatchFileNumber, 5000, window_, 0).ok()) << name;
    EXPECT_EQ(Window(), std::string(80, '\0')) << name;
    EXPECT_EQ(channel.EndOfFile(kBatchFileNumber), -1) << name;
    EXPECT_TRUE(channel.CloseAll(platform_).ok()) << name;
  }
}

TEST_F(PosixChannelTest, AReadOnlyFileOpensForReading) {
  Write("ro.bat", "read only");
  ASSERT_EQ(chmod((scratch_ + "/ro.bat").c_str(), 0444), 0);
  ASSERT_EQ(chmod(scratch_.c_str(), 0755), 0);
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    // Root may write any file: the open runs as nobody.
    if (geteuid() == 0 && (setgroups(0, nullptr) != 0 || setgid(kNobody) != 0 || setuid(kNobody) != 0)) _exit(100);
    BatchChannel channel;
    if (!channel.Open(platform_, "RO.BAT", kBatchFileNumber, kDefaultRecordLength).ok()) _exit(1);
    std::array<std::uint8_t, 80> window{};
    if (!channel.ReadAt(platform_, kBatchFileNumber, 1, window, 0).ok()) _exit(2);
    if (std::string(window.begin(), window.begin() + 9) != "read only") _exit(3);
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 100) GTEST_SKIP() << "cannot drop to the user nobody; the read-only open is not checked";
  EXPECT_EQ(WEXITSTATUS(status), 0) << "first failed check in the unprivileged child";
}

TEST_F(PosixChannelTest, AFifoIsReadForwardOnly) {
  ASSERT_EQ(mkfifo((scratch_ + "/feed").c_str(), 0644), 0);
  std::string bytes;
  for (int i = 0; i < 1000; ++i) bytes.push_back(static_cast<char>(i % 251));
  std::jthread writer = Feed("feed", bytes);
  // The open comes down from read-write and write-only to read-only access
  // without waiting for a reader.
  ASSERT_TRUE(Open("FEED").ok());
  ASSERT_TRUE(Read(1).ok());
  EXPECT_EQ(Window(), bytes.substr(0, 80));
  ASSERT_TRUE(Read(500).ok()); // forward: the bytes between are dropped
  EXPECT_EQ(Window(), bytes.substr(499, 80));
  const StepStatus back = Read(100);
  ASSERT_TRUE(back.failed);
  EXPECT_EQ(back.error, errors::BadRecordNumber);
  ASSERT_TRUE(Read(960).ok()); // meets the end
  EXPECT_EQ(Window(), bytes.substr(959) + std::string(39, '\0'));
  EXPECT_EQ(channel_.EndOfFile(kBatchFileNumber), -1);
}

// An article shorter than the window puts the next header within the bytes
// that the last read took from the pipe: it is read from them, as from a file.
TEST_F(PosixChannelTest, AFifoBatchOfShortArticlesIsWalkedAsAFile) {
  ASSERT_EQ(mkfifo((scratch_ + "/short").c_str(), 0644), 0);
  std::string bytes;
  for (int i = 0; i < 5; ++i) bytes += "#! rnews 10\nPath: abc" + std::to_string(i) + "\n";
  std::jthread writer = Feed("short", bytes);
  ASSERT_TRUE(Open("SHORT").ok());
  for (std::int32_t position = 1; position <= 89; position += 22) {
    ASSERT_TRUE(Read(position).ok()) << position;
    const std::string expected = bytes.substr(static_cast<std::size_t>(position - 1), 80);
    EXPECT_EQ(Window(), expected + std::string(80 - expected.size(), '\0')) << position;
  }
  EXPECT_EQ(channel_.EndOfFile(kBatchFileNumber), -1);
}

// The blanks that fill out a name part or an extension do not change which
// file is meant, and a file created under such a name gets none of them.
TEST_F(PosixChannelTest, PaddingBlanksDoNotChangeTheFileMeant) {
  Write("news", "0123456789");
  ASSERT_TRUE(Open("NEWS     ").ok());
  EXPECT_TRUE(channel_.OpenedName().ends_with("\\NEWS    . ")) << channel_.OpenedName();
  ASSERT_TRUE(Read(1).ok());
  EXPECT_EQ(Window().substr(0, 10), "0123456789");
  ASSERT_TRUE(channel_.CloseAll(platform_).ok());

  Write("NEW.B", "padded");
  ASSERT_TRUE(Open("NEW .B  ").ok());
  ASSERT_TRUE(Read(1).ok());
  EXPECT_EQ(Window().substr(0, 6), "padded");
  ASSERT_TRUE(channel_.CloseAll(platform_).ok());

  // Missing in either form: not found, and nothing made under either.
  BatchChannel missing;
  EXPECT_EQ(missing.Open(platform_, "OLD .B  ", kBatchFileNumber, kDefaultRecordLength).error, errors::FileNotFound);
  EXPECT_FALSE(Exists("OLD.B"));
  EXPECT_FALSE(Exists("OLD .B  "));
}

} // namespace
} // namespace korvalt
