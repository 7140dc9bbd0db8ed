// The opening of each batch by the runner: the name as the shell gave it,
// opened for reading only, or standard input for `-`. korvalt is given the
// open descriptor by the name `/dev/fd/N`, so that any name counts, not
// only one that korvalt's 8.3 rules take, and a missing one is never
// created.
#pragma once

#include <string>

namespace korvalt::unattended {

// The name that stands for the runner's standard input.
inline constexpr const char* kStandardInputName = "-";

// The exit code of a batch that the runner cannot open.
inline constexpr int kCannotOpen = 2;

struct OpenedBatch {
  int fd = -1;             // close-on-exec; the child makes it korvalt's own. -1 when it cannot be opened
  std::string korvaltName; // the name korvalt is given for it
  std::string problem;     // when fd is -1: the message, without the runner's name
};

// Opens `name` for reading, or takes a descriptor of standard input for
// `-`. The open neither waits for a writer of a FIFO nor makes a terminal
// the runner's. korvalt is
// given `/dev/fd/N` for it; where that name does not lead to the
// descriptor (a host without /proc), it is given the name itself, which
// its own rules then read, and standard input cannot be handed on.
OpenedBatch OpenBatch(const std::string& name);

// The name by which korvalt opens the descriptor `fd` that it inherited.
std::string DescriptorName(int fd);

// Closes the batch after its run.
void CloseBatch(OpenedBatch& batch);

} // namespace korvalt::unattended
