// Splits an index range over the machine's cores for the element-wise steps of
// the network (the matrix products run on the BLAS's own threads).
#pragma once

#include <algorithm>
#include <cstddef>
#include <thread>
#include <vector>

namespace corvanta::whisper {

template <typename Fn>
void parallel_for(std::size_t count, std::size_t min_chunk, Fn&& fn) {
    const std::size_t cores = std::max(1u, std::thread::hardware_concurrency());
    const std::size_t chunks = std::min(cores, std::max<std::size_t>(1, count / std::max<std::size_t>(1, min_chunk)));
    if (chunks <= 1) {
        for (std::size_t i = 0; i < count; ++i) fn(i);
        return;
    }
    std::vector<std::thread> threads;
    threads.reserve(chunks - 1);
    const std::size_t step = (count + chunks - 1) / chunks;
    for (std::size_t c = 1; c < chunks; ++c) {
        const std::size_t begin = c * step, end = std::min(count, begin + step);
        if (begin >= end) break;
        threads.emplace_back([&fn, begin, end] {
            for (std::size_t i = begin; i < end; ++i) fn(i);
        });
    }
    for (std::size_t i = 0; i < std::min(count, step); ++i) fn(i);
    for (auto& t : threads) t.join();
}

}  // namespace corvanta::whisper
