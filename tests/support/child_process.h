// What the tests of the POSIX layer need to run a check in a process of its
// own: a forked child whose exit status is the check's outcome (so that a
// signal disposition, a session, a filter of system calls or the record of
// changed terminals stays the child's), and the lowest free descriptor, which
// an open that leaks a descriptor moves.
#pragma once

#include <functional>

namespace korvalt::testing {

// Runs the body in a forked child and gives its exit status, or -1 when the
// child did not end normally.
int InChild(const std::function<int()>& body);

// The lowest descriptor number that is free.
int LowestFreeDescriptor();

} // namespace korvalt::testing
