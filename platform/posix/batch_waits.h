// The waits of a pipe, FIFO or device named as the batch, which a key at the
// input terminal ends, and the reads that wait as a blocking read would on a
// descriptor that another program left non-blocking.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>

namespace korvalt {

// Reads as the host's read does on a blocking descriptor: made again when
// interrupted, and waited for when the descriptor answers that it would block.
ssize_t ReadRetrying(int fd, void* buffer, std::size_t count);

// How the wait of a pipe, FIFO or device named as the batch ended.
enum class BatchWait : std::uint8_t { Ready, Key };

// Waits until the batch has something to deliver (bytes, its end, or an
// error) or a key is typed at the input terminal. The batch is asked first,
// so a terminal named as the batch that is the input terminal too gives its
// bytes to the batch. A FIFO opened before any writer came has nothing to
// deliver until a writer writes or goes, which is the wait its open would
// have made. A poll that fails (the host short of memory) is asked again
// after a short rest, as the key poll asks a failing terminal again; only
// when the host has not been able to wait on both for as long as the key
// poll allows a failing terminal does the read go ahead and wait as it would
// have without a key to watch.
BatchWait AwaitBatchOrKey(int fd, int keyTerminal);

// Clears O_NONBLOCK, so that the descriptor's reads wait as the run expects.
void MakeBlocking(int fd);

} // namespace korvalt
