// Splits an index range over the CPUs the process may run on for the network's steps. One
// set of worker threads lives for the whole process, so a step costs a wake-up
// rather than a thread start. Pieces are claimed one by one and the calling
// thread takes its share, so a worker that the system has put aside holds up
// only the piece it took; on a busy machine the caller may do all of them.
// Any thread may call, several at once, and a piece may itself call parallel_for.
#pragma once

#include <algorithm>
#include <cstddef>
#include <functional>

namespace corvanta::whisper {

// Threads that run pieces, the caller included (at least 1).
std::size_t parallel_threads();

// Runs piece(p) for every p in [0, pieces) and returns when all have run. The
// first exception a piece throws is rethrown here after every piece has ended.
void run_pieces(std::size_t pieces, const std::function<void(std::size_t)>& piece);

// fn(i) for every i in [0, count), in pieces of at least `min_chunk` indices.
template <typename Fn>
void parallel_for(std::size_t count, std::size_t min_chunk, Fn&& fn) {
    const std::size_t most = std::max<std::size_t>(1, count / std::max<std::size_t>(1, min_chunk));
    const std::size_t pieces = std::min(most, 4 * parallel_threads());
    if (pieces <= 1) {
        for (std::size_t i = 0; i < count; ++i) fn(i);
        return;
    }
    const std::size_t step = (count + pieces - 1) / pieces;
    run_pieces((count + step - 1) / step, [&](std::size_t p) {
        const std::size_t end = std::min(count, (p + 1) * step);
        for (std::size_t i = p * step; i < end; ++i) fn(i);
    });
}

}  // namespace corvanta::whisper
