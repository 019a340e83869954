#include "platform/cpus.hpp"

#include <algorithm>
#include <cerrno>
#include <thread>

#ifdef __linux__
#include <sched.h>
#endif

namespace corvanta {

std::size_t usable_cpu_count() {
#ifdef __linux__
    for (int count = 1024; count <= (1 << 16); count *= 4) {
        cpu_set_t* set = CPU_ALLOC(count);
        if (!set) break;
        const std::size_t size = CPU_ALLOC_SIZE(count);
        CPU_ZERO_S(size, set);
        const int ok = sched_getaffinity(0, size, set);
        const int cpus = ok == 0 ? CPU_COUNT_S(size, set) : 0;
        CPU_FREE(set);
        if (ok == 0) return std::size_t(std::max(1, cpus));
        if (errno != EINVAL) break;  // EINVAL: the kernel's mask is larger than the set
    }
#endif
    return std::max(1u, std::thread::hardware_concurrency());
}

}  // namespace corvanta
