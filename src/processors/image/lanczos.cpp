#include "processors/image/lanczos.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

#if defined(__x86_64__) || defined(_M_X64)
#include <immintrin.h>
#define CORVANTA_LANCZOS_SSE 1
#endif

namespace corvanta {

double lanczos3(double x) {
    x = std::fabs(x);
    if (x >= 3.0) return 0.0;
    if (x < 1e-12) return 1.0;
    const double pix = M_PI * x;
    return 3.0 * std::sin(pix) * std::sin(pix / 3.0) / (pix * pix);
}

// Weights of a Lanczos filter from `in_size` to `out_size` samples: support 3
// input samples each side when enlarging, widened by the shrink factor when
// reducing.
Taps lanczos_taps(int in_size, int out_size) {
    const double scale = static_cast<double>(in_size) / out_size;
    const double filter_scale = std::max(1.0, scale);
    const double support = 3.0 * filter_scale;
    Taps taps;
    taps.width = static_cast<int>(std::ceil(support)) * 2 + 1;
    taps.start.resize(out_size);
    taps.count.resize(out_size);
    taps.weights.assign(static_cast<std::size_t>(out_size) * taps.width, 0.0f);
    for (int i = 0; i < out_size; ++i) {
        const double center = (i + 0.5) * scale;
        const int lo = std::max(static_cast<int>(center - support + 0.5), 0);
        const int hi = std::min(static_cast<int>(center + support + 0.5), in_size);
        const int n = std::max(0, std::min(hi - lo, taps.width));
        double sum = 0.0;
        std::vector<double> w(n);
        for (int k = 0; k < n; ++k) {
            w[k] = lanczos3((k + lo - center + 0.5) / filter_scale);
            sum += w[k];
        }
        taps.start[i] = lo;
        taps.count[i] = n;
        for (int k = 0; k < n; ++k) {
            taps.weights[static_cast<std::size_t>(i) * taps.width + k] =
                static_cast<float>(sum != 0.0 ? w[k] / sum : 0.0);
        }
    }
    return taps;
}

// --- the inner loops --------------------------------------------------------------
// Each runs the same arithmetic in the same order whatever the processor: the
// wider vectors change how many samples one instruction takes, never the sums
// (no fused multiply-add), so a file gives the same pixels on every x86-64
// processor. A build for another processor whose compiler fuses multiplies and
// adds may differ by a level here and there.

namespace {

// The loops are compiled into each caller, for the instructions it may use.
#ifdef __GNUC__
#define CORVANTA_INLINE inline __attribute__((always_inline)) CORVANTA_PIXEL_LOOP
#else
#define CORVANTA_INLINE inline CORVANTA_PIXEL_LOOP
#endif

// `Count` rows added in turn to each sample of the line while it is held.
template <int Count>
CORVANTA_INLINE void add_weighted(float* __restrict line, const unsigned char* const* rows,
                                  const float* weights, std::size_t length) {
    const unsigned char* __restrict in[Count];
    float w[Count];
    for (int r = 0; r < Count; ++r) in[r] = rows[r], w[r] = weights[r];
    for (std::size_t i = 0; i < length; ++i) {
        float sum = line[i];
        for (int r = 0; r < Count; ++r) sum += w[r] * static_cast<float>(in[r][i]);
        line[i] = sum;
    }
}

CORVANTA_INLINE void add_weighted_any(float* line, const unsigned char* const* rows, const float* weights,
                                      int count, std::size_t length) {
    switch (count) {
        case 4:
            return add_weighted<4>(line, rows, weights, length);
        case 3:
            return add_weighted<3>(line, rows, weights, length);
        case 2:
            return add_weighted<2>(line, rows, weights, length);
        default:
            return add_weighted<1>(line, rows, weights, length);
    }
}

#if defined(__GNUC__) && defined(CORVANTA_LANCZOS_SSE)
CORVANTA_PIXEL_LOOP __attribute__((target("avx2"))) void add_weighted_avx2(float* line,
                                                                           const unsigned char* const* rows,
                                                                           const float* weights, int count,
                                                                           std::size_t length) {
    add_weighted_any(line, rows, weights, count, length);
}

bool has_avx2() {
    static const bool yes = __builtin_cpu_supports("avx2");
    return yes;
}
#endif

CORVANTA_INLINE unsigned char to_byte(float value) {
    // Rounded half away from zero, as std::lround, within 0..255.
    if (!(value > 0.0f)) return 0;
    if (value >= 255.0f) return 255;
    const int whole = static_cast<int>(value);
    return static_cast<unsigned char>(value - static_cast<float>(whole) >= 0.5f ? whole + 1 : whole);
}

template <int Bands>
CORVANTA_INLINE void store_pixel(const float* acc, unsigned char* q) {
    if constexpr (Bands == 4) {
        // Divided by the coverage as summed, overshoot included.
        const float alpha = acc[3];
        for (int c = 0; c < 3; ++c) q[c] = alpha > 0.0f ? to_byte(acc[c] * 255.0f / alpha) : 0;
        q[3] = to_byte(alpha);
    } else {
        for (int c = 0; c < Bands; ++c) q[c] = to_byte(acc[c]);
    }
}

#ifdef CORVANTA_LANCZOS_SSE
// The first three lanes as to_byte rounds them, stored as 3 bytes.
CORVANTA_INLINE void store_colour(__m128 sum, unsigned char* q) {
    // max gives its second operand, 0, for a lane that is not a number.
    const __m128 value = _mm_min_ps(_mm_max_ps(sum, _mm_setzero_ps()), _mm_set1_ps(255.0f));
    const __m128i whole = _mm_cvttps_epi32(value);
    const __m128 fraction = _mm_sub_ps(value, _mm_cvtepi32_ps(whole));
    // The comparison's all-ones lanes are -1: subtracting them adds one.
    const __m128i rounded = _mm_sub_epi32(whole, _mm_castps_si128(_mm_cmpge_ps(fraction, _mm_set1_ps(0.5f))));
    const __m128i words = _mm_packs_epi32(rounded, rounded);
    const int bytes = _mm_cvtsi128_si32(_mm_packus_epi16(words, words));
    std::memcpy(q, &bytes, 3);
}

// Four lanes: the pixel's bands, and with 3 bands the next pixel's first, which
// is not used. `Pixels` pixels at once, each in a sum of its own, so that the
// additions of one do not wait for those of the other.
template <int Bands, int Pixels>
CORVANTA_INLINE void resample_pixels(const Taps& horizontal, int x, int begin, const float* line,
                                     unsigned char* out) {
    const float* taps[Pixels];
    const float* p[Pixels];
    int count[Pixels];
    __m128 sum[Pixels];
    int shared = horizontal.width;
    for (int j = 0; j < Pixels; ++j) {
        taps[j] = &horizontal.weights[static_cast<std::size_t>(x + j) * horizontal.width];
        p[j] = line + static_cast<std::size_t>(horizontal.start[x + j] - begin) * Bands;
        count[j] = horizontal.count[x + j];
        shared = std::min(shared, count[j]);
        sum[j] = _mm_setzero_ps();
    }
    for (int k = 0; k < shared; ++k) {
        for (int j = 0; j < Pixels; ++j)
            sum[j] = _mm_add_ps(sum[j], _mm_mul_ps(_mm_set1_ps(taps[j][k]), _mm_loadu_ps(p[j] + k * Bands)));
    }
    for (int j = 0; j < Pixels; ++j) {
        for (int k = shared; k < count[j]; ++k)
            sum[j] = _mm_add_ps(sum[j], _mm_mul_ps(_mm_set1_ps(taps[j][k]), _mm_loadu_ps(p[j] + k * Bands)));
        if constexpr (Bands == 3) {
            store_colour(sum[j], out + static_cast<std::size_t>(j) * Bands);
        } else {
            float acc[4];
            _mm_storeu_ps(acc, sum[j]);
            store_pixel<Bands>(acc, out + static_cast<std::size_t>(j) * Bands);
        }
    }
}
#endif

template <int Bands>
CORVANTA_INLINE void resample_line_of(const Taps& horizontal, int x0, int x1, int begin, const float* line,
                                      unsigned char* out) {
    int x = x0;
#ifdef CORVANTA_LANCZOS_SSE
    for (; x + 4 <= x1; x += 4)
        resample_pixels<Bands, 4>(horizontal, x, begin, line, out + static_cast<std::size_t>(x - x0) * Bands);
    for (; x < x1; ++x)
        resample_pixels<Bands, 1>(horizontal, x, begin, line, out + static_cast<std::size_t>(x - x0) * Bands);
#else
    for (; x < x1; ++x) {
        const float* taps = &horizontal.weights[static_cast<std::size_t>(x) * horizontal.width];
        const float* p = line + static_cast<std::size_t>(horizontal.start[x] - begin) * Bands;
        float acc[4] = {};
        for (int k = 0; k < horizontal.count[x]; ++k) {
            for (int c = 0; c < Bands; ++c) acc[c] += taps[k] * p[k * Bands + c];
        }
        store_pixel<Bands>(acc, out + static_cast<std::size_t>(x - x0) * Bands);
    }
#endif
}

}  // namespace

CORVANTA_PIXEL_LOOP void add_weighted_rows(float* line, const unsigned char* const* rows,
                                           const float* weights, int count, std::size_t length) {
#if defined(__GNUC__) && defined(CORVANTA_LANCZOS_SSE)
    if (has_avx2()) return add_weighted_avx2(line, rows, weights, count, length);
#endif
    add_weighted_any(line, rows, weights, count, length);
}

CORVANTA_PIXEL_LOOP void add_weighted_row_covered(float* line, const unsigned char* in, std::size_t length,
                                                  float weight) {
    for (std::size_t i = 0; i < length; i += 4) {
        const float alpha = in[i + 3];
        const float colour = weight * alpha / 255.0f;
        line[i] += colour * in[i];
        line[i + 1] += colour * in[i + 1];
        line[i + 2] += colour * in[i + 2];
        line[i + 3] += weight * alpha;
    }
}

#if defined(__GNUC__) && defined(CORVANTA_LANCZOS_SSE)
namespace {
CORVANTA_PIXEL_LOOP __attribute__((target("avx2"))) void resample_line_avx2(const Taps& horizontal, int bands,
                                                                            int x0, int x1, int begin,
                                                                            const float* line,
                                                                            unsigned char* out) {
    if (bands == 4) {
        resample_line_of<4>(horizontal, x0, x1, begin, line, out);
    } else {
        resample_line_of<3>(horizontal, x0, x1, begin, line, out);
    }
}
}  // namespace
#endif

CORVANTA_PIXEL_LOOP void resample_line(const Taps& horizontal, int bands, int x0, int x1, int begin,
                                       const float* line, unsigned char* out) {
#if defined(__GNUC__) && defined(CORVANTA_LANCZOS_SSE)
    if (has_avx2()) return resample_line_avx2(horizontal, bands, x0, x1, begin, line, out);
#endif
    if (bands == 4) {
        resample_line_of<4>(horizontal, x0, x1, begin, line, out);
    } else {
        resample_line_of<3>(horizontal, x0, x1, begin, line, out);
    }
}

}  // namespace corvanta
