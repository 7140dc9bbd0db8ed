// Checks the fake platform's own machinery: its failure injection hits the
// call it names, and its timeline shows each run of output in its place.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/core/fake_platform.h"

namespace korvalt::testing {
namespace {

TEST(FakePlatform, FailsTheNthCallOfAService) {
  FakePlatform fake;
  fake.AddFile("C:\\NEWS.BAT", "abc");
  fake.FailNth(Service::OpenFile, 2, Failure::Refuse(Refusal::NoHandleLeft));
  EXPECT_TRUE(fake.OpenFile("C:\\NEWS.BAT", Access::ReadOnly).ok());
  const auto second = fake.OpenFile("C:\\NEWS.BAT", Access::ReadOnly);
  EXPECT_TRUE(second.failure.refused(Refusal::NoHandleLeft));
  EXPECT_FALSE(fake.OpenFile("C:\\MISSING\\X", Access::ReadOnly).failure.refused(Refusal::FileNotFound));
}

// Output calls are logged one by one with their bytes; the timeline joins a
// run of them to one place, and only that: another place or any other call
// between them starts a new entry.
TEST(FakePlatform, TimelineShowsEachRunOfOutputAsOneEntry) {
  FakePlatform fake;
  const auto write = [&fake](Handle handle, std::string_view text) {
    (void)fake.WriteBytes(handle, {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
  };
  fake.ConsoleOut('a');
  fake.ConsoleOut('b');
  fake.ScreenOut('c');
  fake.ConsoleOut('d');
  write(kStdoutHandle, "ef");
  write(kStdoutHandle, "g");
  write(2, "x");
  fake.ResetDisk();
  fake.ConsoleOut('\r');
  fake.ConsoleOut('\n');

  EXPECT_EQ(fake.calls, (std::vector<std::string>{"ConsoleOut a", "ConsoleOut b", "ScreenOut c", "ConsoleOut d",
                                                  "WriteBytes 1 ef", "WriteBytes 1 g", "WriteBytes 2 x", "ResetDisk",
                                                  "ConsoleOut \r", "ConsoleOut \n"}));
  EXPECT_EQ(fake.Timeline(), (std::vector<std::string>{"ConsoleOut ab", "ScreenOut c", "ConsoleOut d",
                                                       "WriteBytes 1 efg", "WriteBytes 2 x", "ResetDisk",
                                                       "ConsoleOut \r\n"}));
  EXPECT_EQ(fake.consoleOutBytes, "abd\r\n");
  EXPECT_EQ(fake.screen, "c");
  EXPECT_EQ(fake.stdoutBytes, "efg");
}

} // namespace
} // namespace korvalt::testing
