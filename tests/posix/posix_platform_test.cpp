// The POSIX platform's own services: the command tail formed from the
// arguments, and the short read of the batch that makes the next key poll ask
// the input terminal at once, whatever the clock says.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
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

// With the clock standing, a key typed after the poll's last ask is found only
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
    PosixPlatform platform(1, argv, StandingClock);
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

} // namespace
} // namespace korvalt
