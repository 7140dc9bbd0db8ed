// The one policy for writes to an output that would block, on real outputs:
// an output left non-blocking by another program and nearly full takes every
// byte in order, however many one write is given (the platform's write of the
// files layer passes any count on); each write's count is the bytes the output
// took, one for one byte; an output that refuses gives the host's error.
//
// A write that takes no byte at all ends the write with no error; no output of
// this host does that, so the end-to-end tests make the host answer so
// (WritesThatTakeNothing in names_and_files_test.cpp).
//
// Single-point changes of blocking_write.cpp that no test here can catch, and
// why:
// - EAGAIN and EWOULDBLOCK joined by && instead of ||: they are the same code
//   on this host, so either join waits on both.
// - The wait's poll with a timeout of -2 instead of -1, or its result taken as
//   success at >= 0 instead of > 0: any negative timeout waits without end,
//   and such a poll never gives 0.
// - The watched entry's revents set to 1 before the poll: the host only
//   writes revents.
// - The loop running while written <= size: once every byte is written it
//   makes one write of no bytes, which the host answers with 0 and no effect,
//   and that ends the loop.
// - The zero write's test as n == 1: a write of one byte is counted by the
//   branch before it, and a write of none reaches the error branch with errno
//   0 (RetryInterrupted cleared it), which ends the loop with no error too.
// - The poll told of 2 entries instead of 1: it reads beyond the one entry, an
//   undefined read that the sanitizer build of these tests reports.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "platform/posix/blocking_write.h"

namespace korvalt {
namespace {

using namespace std::chrono_literals;

TEST(BlockingWrite, ANearlyFullNonBlockingOutputTakesEveryByteInOrder) {
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  ASSERT_EQ(fcntl(ends[1], F_SETFL, O_NONBLOCK), 0);
  const std::string earlier(60000, 'a'); // the pipe holds 65536: room for a part of the write only
  ASSERT_EQ(write(ends[1], earlier.data(), earlier.size()), static_cast<ssize_t>(earlier.size()));
  std::string received;
  std::jthread reader([&] {
    std::this_thread::sleep_for(50ms);
    char chunk[4096];
    for (;;) {
      const ssize_t n = read(ends[0], chunk, sizeof chunk);
      if (n <= 0) break;
      received.append(chunk, static_cast<std::size_t>(n));
    }
  });

  std::vector<std::uint8_t> bytes(65535);
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i % 251);
  const WriteOutcome many = WriteAsBlocking(ends[1], bytes);
  EXPECT_EQ(many.written, bytes.size());
  EXPECT_EQ(many.error, 0);
  const std::uint8_t last = 'z';
  const WriteOutcome one = WriteAsBlocking(ends[1], {&last, 1});
  EXPECT_EQ(one.written, 1u);
  EXPECT_EQ(one.error, 0);
  close(ends[1]);
  reader.join();
  close(ends[0]);
  EXPECT_EQ(received, earlier + std::string(bytes.begin(), bytes.end()) + "z");
}

TEST(BlockingWrite, AnOutputThatRefusesGivesTheHostsErrorAndNothingWritten) {
  const int full = open("/dev/full", O_WRONLY);
  ASSERT_GE(full, 0);
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  close(ends[1]);
  const std::uint8_t bytes[] = {'a', 'b'};
  struct Case {
    const char* name;
    int fd;
    int error;
  };
  const Case cases[] = {
      {"a full device", full, ENOSPC},
      {"a descriptor that is not open", ends[1], EBADF},
      {"the reading end of a pipe", ends[0], EBADF},
  };
  for (const Case& c : cases) {
    const WriteOutcome outcome = WriteAsBlocking(c.fd, bytes);
    EXPECT_EQ(outcome.written, 0u) << c.name;
    EXPECT_EQ(outcome.error, c.error) << c.name;
  }
  close(full);
  close(ends[0]);
}

} // namespace
} // namespace korvalt
