// The POSIX platform's own services: the command tail formed from the
// arguments, the console on standard input and output whose keys end the
// waits of a batch, the short read of the batch that makes the next key poll
// ask the input terminal at once whatever the clock says, standard input as
// the console by the decision made at the start, and both ends of the
// process.
//
// Single-point changes of posix_platform.cpp that these tests do not catch,
// and why:
// - The version 5.22 or 7.22 instead of 6.22: every version from 2.10 on
//   passes the start-up check, and nothing else shows the number.
// - The console's release left out of either end: the put-back of every
//   terminal right after it puts the key mode back as well.
// - PlainProgramEnd without its _exit(0): the function then runs off its end,
//   which is undefined; the build here happens to run on into the end of the
//   process with the same code.
// - SetUpStack answering false: its one caller is the start-up, which the
//   end-to-end tests run: every run would end there with "Out of stack
//   space".
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/posix/posix_platform.h"
#include "tests/support/child_process.h"
#include "tests/support/scratch_dir.h"

namespace korvalt {
namespace {

using testing::InChild;

TEST(PosixPlatformTail, TheArgumentsAreJoinedBySingleBlanks) {
  struct Case {
    std::vector<std::string> args; // after the program's name
    std::string tail;
  };
  const Case cases[] = {
      {{}, ""},
      {{"news.bat"}, "news.bat"},
      {{"a", "b", "c"}, "a b c"},
      {{"a", "b", "c", "d"}, "a b c d"},
      {{"a b", "", "c"}, "a b  c"}, // each argument as it is, an empty one between two blanks
  };
  for (const Case& c : cases) {
    std::vector<std::string> words = {"korvalt"};
    words.insert(words.end(), c.args.begin(), c.args.end());
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    PosixPlatform platform(static_cast<int>(words.size()), argv.data());
    const std::span<char> tail = platform.CommandTail();
    EXPECT_EQ(std::string(tail.begin(), tail.end()), c.tail) << c.args.size() << " arguments";
  }
}

// A clock that never moves: the key poll asks the terminal only when it must.
std::int64_t StandingClock() { return 7'000'000; }

// True when a byte waits to be read on the descriptor, within a second.
bool Arrived(int fd) {
  pollfd watch{fd, POLLIN, 0};
  return poll(&watch, 1, 1000) == 1;
}

// With the clock standing (and the asks by the clock alone, without the
// terminal's input signal), a key typed after the poll's last ask is found only
// by a poll that must ask: the one after a read of the batch that came back
// short (or failed), which ends the walk in that pass. A full read leaves the
// poll to the clock. Both reads of the platform note it: the positioned read
// of a file and the read of a device.
TEST(PosixPlatformKeys, AShortReadOfTheBatchMakesTheNextPollAskTheTerminalAtOnce) {
  testing::ScratchDir dir;
  dir.Write("news.bat", std::string(100, 'x'));
  std::string name = "C:" + dir.PathOf("news.bat");
  for (char& c : name) c = c == '/' ? '\\' : c;
  int master = -1;
  int slave = -1;
  ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  const int status = InChild([&] {
    alarm(10);
    if (dup2(slave, 0) < 0 || dup2(slave, 1) < 0) return 1;
    char program[] = "korvalt";
    char* argv[] = {program, nullptr};
    PosixPlatform platform(1, argv, StandingClock, KeyAsks::ByClock);
    platform.ClaimConsole();
    std::array<std::uint8_t, 80> window{};
    const auto typeAKey = [&](const char* key) { return write(master, key, 1) == 1 && Arrived(slave); };

    if (platform.KeyWaiting()) return 2; // the first poll asks: nothing typed yet
    if (!typeAKey("e") || platform.KeyWaiting()) return 3;
    const Result<Handle> file = platform.OpenFile(name, Access::ReadOnly);
    if (!file.ok()) return 4;
    const auto full = platform.ReadAt(file.value, 0, window);
    if (!full.ok() || full.value != 80 || platform.KeyWaiting()) return 5;
    const auto shortRead = platform.ReadAt(file.value, 90, window);
    if (!shortRead.ok() || shortRead.value != 10 || !platform.KeyWaiting()) return 6;
    if (platform.ReadKey().character != 'e') return 7;

    const Result<Handle> zero = platform.OpenFile("C:\\dev\\zero", Access::ReadOnly);
    const Result<Handle> null = platform.OpenFile("C:\\dev\\null", Access::ReadOnly);
    if (!zero.ok() || !null.ok()) return 8;
    if (platform.KeyWaiting()) return 9; // the poll after a key was taken asks: nothing more typed
    if (!typeAKey("f") || platform.KeyWaiting()) return 9;
    const auto delivered = platform.ReadBytes(zero.value, window);
    if (!delivered.ok() || delivered.value != 80 || platform.KeyWaiting()) return 10;
    const auto none = platform.ReadBytes(null.value, window);
    if (!none.ok() || none.value != 0 || !platform.KeyWaiting()) return 11;
    if (platform.ReadKey().character != 'f') return 12;
    platform.ReleaseConsole();
    return 0;
  });
  EXPECT_EQ(status, 0) << "first failed check in the child";
  close(master);
  close(slave);
}

// The console is standard input and standard output, each the one it is: the
// keys come from standard input, the screen's characters go to standard
// output. And the waits of a FIFO named as the batch watch the input
// terminal: with no writer the FIFO opens at once, and a key ends the wait of
// its first read, which then delivers nothing, as at the end of the batch.
TEST(PosixPlatformKeys, TheConsoleIsStandardInputAndOutputAndItsKeysEndTheBatchsWaits) {
  testing::ScratchDir dir;
  ASSERT_EQ(mkfifo(dir.PathOf("news.bat").c_str(), 0600), 0);
  std::string name = "C:" + dir.PathOf("news.bat");
  for (char& c : name) c = c == '/' ? '\\' : c;
  int master = -1;
  int slave = -1;
  ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  int screen[2];
  ASSERT_EQ(pipe(screen), 0);
  const int status = InChild([&] {
    alarm(10); // a wait that no key ends fails the test by SIGALRM
    const int null = open("/dev/null", O_WRONLY);
    if (null < 0 || dup2(slave, 0) < 0 || dup2(screen[1], 1) < 0 || dup2(null, 2) < 0) return 1;
    char program[] = "korvalt";
    char* argv[] = {program, nullptr};
    PosixPlatform platform(1, argv);
    platform.ClaimConsole();
    platform.ScreenOut('x');
    const Result<Handle> fifo = platform.OpenFile(name, Access::ReadOnly);
    if (!fifo.ok()) return 2;
    if (write(master, "k", 1) != 1 || !Arrived(slave)) return 3;
    std::array<std::uint8_t, 80> window{};
    const auto read = platform.ReadAt(fifo.value, 0, window);
    if (!read.ok() || read.value != 0) return 4;
    if (!platform.KeyWaiting() || platform.ReadKey().character != 'k') return 5;
    platform.ReleaseConsole();
    return 0;
  });
  EXPECT_EQ(status, 0) << "first failed check in the child";
  close(screen[1]);
  char shown = 0;
  EXPECT_EQ(read(screen[0], &shown, 1), 1);
  EXPECT_EQ(shown, 'x');
  close(screen[0]);
  close(master);
  close(slave);
}

// Standard input is the console exactly when the console took it as a
// terminal when the platform was made, whatever a later look at the handle
// would tell; the other handles are asked as they are now.
TEST(PosixPlatformConsole, StandardInputIsTheConsoleAsDecidedAtTheStart) {
  int master = -1;
  int slave = -1;
  ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  const int status = InChild([&] {
    const int null = open("/dev/null", O_RDWR);
    if (null < 0 || dup2(slave, 0) < 0 || dup2(slave, 1) < 0) return 1;
    char program[] = "korvalt";
    char* argv[] = {program, nullptr};
    {
      PosixPlatform platform(1, argv); // standard input a terminal at the start
      if (dup2(null, 0) < 0) return 2;
      const auto in = platform.DeviceInfo(kStdinHandle);
      if (!in.ok() || !in.value.isDevice || !in.value.isConsoleIn) return 3;
      const auto out = platform.DeviceInfo(kStdoutHandle);
      if (!out.ok() || !out.value.isDevice || !out.value.isConsoleOut) return 4;
    }
    {
      PosixPlatform platform(1, argv); // standard input the null device at the start
      if (dup2(slave, 0) < 0 || dup2(null, 1) < 0) return 5;
      const auto in = platform.DeviceInfo(kStdinHandle);
      if (!in.ok() || !in.value.isDevice || in.value.isConsoleIn) return 6;
      const auto out = platform.DeviceInfo(kStdoutHandle);
      if (!out.ok() || !out.value.isDevice || out.value.isConsoleOut) return 7;
    }
    return 0;
  });
  EXPECT_EQ(status, 0) << "first failed check in the child";
  close(master);
  close(slave);
}

// Both ends of the process put back every terminal the run changed, the
// input terminal's key mode and a batch terminal's raw mode alike, and end
// with their exit code.
TEST(PosixPlatformEnd, EveryEndPutsBackEachTerminalAndGivesItsExitCode) {
  struct Case {
    const char* name;
    int exitCode;
  };
  for (const Case& c : {Case{"PlainProgramEnd", 0}, Case{"EndProcess", 255}}) {
    int master = -1;
    int slave = -1;
    int batchMaster = -1;
    int batchSlave = -1;
    ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    ASSERT_EQ(openpty(&batchMaster, &batchSlave, nullptr, nullptr, nullptr), 0);
    termios inputFound{};
    termios batchFound{};
    ASSERT_EQ(tcgetattr(slave, &inputFound), 0);
    ASSERT_EQ(tcgetattr(batchSlave, &batchFound), 0);
    std::string name = std::string("C:") + ttyname(batchSlave);
    for (char& ch : name) ch = ch == '/' ? '\\' : ch;
    const int status = InChild([&] {
      if (dup2(slave, 0) < 0 || dup2(slave, 1) < 0) return 1;
      char program[] = "korvalt";
      char* argv[] = {program, nullptr};
      PosixPlatform platform(1, argv);
      platform.ClaimConsole();
      const Result<Handle> batch = platform.OpenFile(name, Access::ReadOnly);
      if (!batch.ok() || !platform.SetRawMode(batch.value).ok()) return 2;
      termios during{};
      if (tcgetattr(batchSlave, &during) != 0 || (during.c_lflag & ICANON) != 0) return 3;
      if (c.exitCode == 0) {
        platform.PlainProgramEnd();
      } else {
        platform.EndProcess(static_cast<std::uint8_t>(c.exitCode));
      }
      return 9; // neither end may come back
    });
    EXPECT_EQ(status, c.exitCode) << c.name;
    termios inputAfter{};
    termios batchAfter{};
    ASSERT_EQ(tcgetattr(slave, &inputAfter), 0);
    ASSERT_EQ(tcgetattr(batchSlave, &batchAfter), 0);
    EXPECT_EQ(inputAfter.c_lflag, inputFound.c_lflag) << c.name << ": the input terminal";
    EXPECT_EQ(batchAfter.c_lflag, batchFound.c_lflag) << c.name << ": the batch terminal";
    EXPECT_EQ(batchAfter.c_iflag, batchFound.c_iflag) << c.name << ": the batch terminal";
    for (const int fd : {master, slave, batchMaster, batchSlave}) close(fd);
  }
}

} // namespace
} // namespace korvalt
