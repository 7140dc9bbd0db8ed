// A filter of system calls for the tests of the POSIX layer: makes the host
// fail chosen calls of a process with a chosen error, so that a failure no
// real terminal or file gives on demand (a refused change of settings, a
// close that fails) can be met. It lasts for the rest of the process, so a
// test installs it in a child (child_process.h).
#pragma once

#include <initializer_list>

namespace korvalt::testing {

// The exit status a child gives when it cannot install a filter; the test
// then reports itself skipped.
inline constexpr int kNoFilter = 77;

// Makes the host fail with `error` every call of the system call `number`
// made on the descriptor `fd` (its first argument; every descriptor when -1)
// whose argument `requestAt` (counted from 0; the second, by default) is one
// of `requests` (any, when none are given). False when the process cannot be
// filtered here.
bool FailCalls(long number, int fd, std::initializer_list<unsigned> requests, int error, int requestAt = 1);

} // namespace korvalt::testing
