// The parent's side of starting a child on POSIX systems, for the process
// runner and its tests.
#pragma once

#include <sys/types.h>

#include <chrono>

namespace corvanta::detail {

// How long a child may take from its start to its exec.
inline constexpr std::chrono::milliseconds exec_wait_bound{30000};

// Waits until child `pid` has called execve (its end of the close-on-exec pipe
// whose read end is `status_fd` closes) or has written the errno of its
// failure there. Gives 0 for a child that runs; otherwise the child is killed
// and reaped, and the result is that errno, or -1 when the child did neither
// within `bound`.
int await_exec(pid_t pid, int status_fd, std::chrono::milliseconds bound);

}  // namespace corvanta::detail
