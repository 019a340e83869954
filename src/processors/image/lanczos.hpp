#pragma once

// Lanczos-3 resampling of 8-bit pixels, one output row at a time.

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <utility>
#include <vector>

// Loops over pixels in buffers of one thread's own are left out of the thread
// checker's accounting, as the image library's own loops are: checked, they
// only run many times slower.
#if defined(__GNUC__) || defined(__clang__)
#define CORVANTA_PIXEL_LOOP __attribute__((no_sanitize("thread")))
#else
#define CORVANTA_PIXEL_LOOP
#endif

namespace corvanta {

double lanczos3(double x);

// For each output sample: the first input sample it reads, how many it reads,
// and their weights.
struct Taps {
    std::vector<int> start;
    std::vector<int> count;
    std::vector<float> weights;  // `width` weights per output sample
    int width = 0;
};

// Weights of a Lanczos filter from `in_size` to `out_size` samples: support 3
// input samples each side when enlarging, widened by the shrink factor when
// reducing.
Taps lanczos_taps(int in_size, int out_size);

// The input columns [first, end) that output columns [x0, x1) read.
inline std::pair<int, int> columns_read(const Taps& horizontal, int x0, int x1) {
    return {horizontal.start[x0], horizontal.start[x1 - 1] + horizontal.count[x1 - 1]};
}

// Floats past the columns read that `line` must hold for resample_line, which
// loads four samples at a time.
constexpr std::size_t LINE_PADDING = 4;

// line[i] += weights[r] * rows[r][i] for r = 0, 1, ... count - 1 in turn
// (count at most 4), i < length: the sums of `count` passes of one row each,
// with one pass over the line.
void add_weighted_rows(float* line, const unsigned char* const* rows, const float* weights, int count,
                       std::size_t length);
// The same for RGBA samples, colour weighted by its coverage (alpha / 255).
void add_weighted_row_covered(float* line, const unsigned char* in, std::size_t length, float weight);
// Output pixels [x0, x1) of `bands` (3 or 4) samples resampled along `line`,
// which starts at input column `begin`, rounded to 8 bits. With 4 bands the
// colour, weighted by coverage, is divided by the summed coverage.
void resample_line(const Taps& horizontal, int bands, int x0, int x1, int begin, const float* line,
                   unsigned char* out);

// Output row `y`, columns [x0, x1), of a Lanczos resampling of 8-bit pixels of
// 3 or 4 bands: the input rows it needs are resampled down the columns into one
// line of floats, then along that line straight into 8-bit output, rounded
// once. `row_at(k)` gives input row k from input column `first_column` on,
// which is at most the first column read (columns_read). With an alpha band
// colour is weighted by coverage on the way in and divided by the summed
// coverage on the way out, so transparent pixels do not bleed. `line` holds the
// columns read times the bands, plus LINE_PADDING.
//
// Each output pixel is computed from its own taps in a fixed order, so any
// division of the output into rows and strips gives the same pixels.
template <typename RowAt>
void lanczos_row(const Taps& vertical, const Taps& horizontal, int bands, int y, int x0, int x1,
                 int first_column, const RowAt& row_at, float* line, unsigned char* out) {
    const auto [begin, end] = columns_read(horizontal, x0, x1);
    const std::size_t length = static_cast<std::size_t>(end - begin) * bands;
    const std::size_t skip = static_cast<std::size_t>(begin - first_column) * bands;
    std::fill(line, line + length + LINE_PADDING, 0.0f);
    const float* weights = &vertical.weights[static_cast<std::size_t>(y) * vertical.width];
    const int taps = vertical.count[y];
    const int first = vertical.start[y];
    if (bands == 4) {
        for (int k = 0; k < taps; ++k)
            add_weighted_row_covered(line, row_at(first + k) + skip, length, weights[k]);
    } else {
        for (int k = 0; k < taps; k += 4) {
            const int count = std::min(4, taps - k);
            const unsigned char* rows[4];
            for (int r = 0; r < count; ++r) rows[r] = row_at(first + k + r) + skip;
            add_weighted_rows(line, rows, weights + k, count, length);
        }
    }
    resample_line(horizontal, bands, x0, x1, begin, line, out);
}

// A whole image resampled with lanczos_row, for any factor on either axis. Only
// one line of floats is ever allocated: fresh memory is what small jobs spend
// most on.
inline void lanczos_rows(int bands, const unsigned char* src, std::size_t src_stride, int width, int height,
                         unsigned char* dst, std::size_t dst_stride, int new_width, int new_height) {
    const Taps vertical = lanczos_taps(height, new_height);
    const Taps horizontal = lanczos_taps(width, new_width);
    std::vector<float> line(static_cast<std::size_t>(width) * bands + LINE_PADDING);
    const auto row_at = [&](int k) { return src + src_stride * static_cast<std::size_t>(k); };
    for (int y = 0; y < new_height; ++y) {
        lanczos_row(vertical, horizontal, bands, y, 0, new_width, 0, row_at, line.data(),
                    dst + dst_stride * static_cast<std::size_t>(y));
    }
}

}  // namespace corvanta
