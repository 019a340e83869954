// The number of CPUs this process may run on: its affinity mask (a taskset, a
// container's CPU set) may hold fewer than the machine has. Any thread; never
// fails (at least 1).
#pragma once

#include <cstddef>

namespace corvanta {

std::size_t usable_cpu_count();

}  // namespace corvanta
