#include "processors/video/whisper/int8_matmul.hpp"

#include <immintrin.h>

#include <algorithm>
#include <atomic>
#include <cmath>

#include "processors/video/whisper/parallel.hpp"

namespace corvanta::whisper {

namespace {

// Below this many multiply-adds a product runs on the calling thread alone.
constexpr double SERIAL_WORK = 1 << 20;
// Input rows per piece of parallel work, and about how many weight bytes a
// piece walks through for each block of input rows (kept in the L2 cache).
constexpr int ROW_BLOCK = 128;
constexpr int WEIGHT_BLOCK_BYTES = 96 * 1024;

bool cpu_has_avx2() {
    static const bool yes = __builtin_cpu_supports("avx2");
    return yes;
}

bool cpu_has_avx512_vnni() {
    static const bool yes = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
                            __builtin_cpu_supports("avx512vnni");
    return yes;
}

std::atomic<int> forced_kernel{-1};

// ---- plain kernel ----

void block_plain(int M, int N, int K, const std::int8_t* A, int lda, const std::int8_t* B, int ldb,
                 const std::int32_t*, std::int32_t* C, int ldc) {
    for (int i = 0; i < M; ++i) {
        const std::int8_t* a = A + std::size_t(i) * lda;
        for (int j = 0; j < N; ++j) {
            const std::int8_t* b = B + std::size_t(j) * ldb;
            std::int32_t s = 0;
            for (int k = 0; k < K; ++k) s += std::int32_t(a[k]) * std::int32_t(b[k]);
            C[std::size_t(i) * ldc + j] = s;
        }
    }
}

// ---- AVX2: both sides widened to 16 bits, pairs multiplied and added into
// 32 bits (vpmaddwd), which cannot saturate for 8-bit inputs ----

__attribute__((target("avx2"))) inline std::int32_t sum_lanes_avx2(__m256i v) {
    __m128i s = _mm_add_epi32(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
    s = _mm_add_epi32(s, _mm_shuffle_epi32(s, 0x4e));
    s = _mm_add_epi32(s, _mm_shuffle_epi32(s, 0xb1));
    return _mm_cvtsi128_si32(s);
}

template <int MR, int NR>
__attribute__((target("avx2"))) void tile_avx2(int K, const std::int8_t* A, int lda, const std::int8_t* B, int ldb,
                                               const std::int32_t*, std::int32_t* C, int ldc) {
    __m256i acc[MR][NR];
    for (int m = 0; m < MR; ++m)
        for (int n = 0; n < NR; ++n) acc[m][n] = _mm256_setzero_si256();
    int k = 0;
    for (; k + 16 <= K; k += 16) {
        __m256i b[NR];
        for (int n = 0; n < NR; ++n)
            b[n] = _mm256_cvtepi8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(B + std::size_t(n) * ldb + k)));
        for (int m = 0; m < MR; ++m) {
            const __m256i a =
                _mm256_cvtepi8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(A + std::size_t(m) * lda + k)));
            for (int n = 0; n < NR; ++n) acc[m][n] = _mm256_add_epi32(acc[m][n], _mm256_madd_epi16(a, b[n]));
        }
    }
    for (int m = 0; m < MR; ++m)
        for (int n = 0; n < NR; ++n) {
            std::int32_t s = sum_lanes_avx2(acc[m][n]);
            for (int kk = k; kk < K; ++kk)
                s += std::int32_t(A[std::size_t(m) * lda + kk]) * std::int32_t(B[std::size_t(n) * ldb + kk]);
            C[std::size_t(m) * ldc + n] = s;
        }
}

// ---- AVX-512 VNNI: unsigned bytes (q + 128) times signed bytes summed in
// fours straight into 32 bits (vpdpbusd, not saturating); the 128 * sum(row)
// the shift adds is taken off at the end ----

#pragma GCC diagnostic push
// The half-register extracts fill their unused inputs with undefined values.
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
// The sums of four accumulators, as four lanes.
__attribute__((target("avx512f,avx512bw,avx512vnni"))) inline __m128i sum4_avx512(__m512i a, __m512i b, __m512i c,
                                                                                 __m512i d) {
    auto half = [](__m512i v) __attribute__((target("avx512f"))) {
        const __m256i h = _mm256_add_epi32(_mm512_castsi512_si256(v), _mm512_extracti64x4_epi64(v, 1));
        return _mm_add_epi32(_mm256_castsi256_si128(h), _mm256_extracti128_si256(h, 1));
    };
    return _mm_hadd_epi32(_mm_hadd_epi32(half(a), half(b)), _mm_hadd_epi32(half(c), half(d)));
}
#pragma GCC diagnostic pop

template <int MR, int NR>
__attribute__((target("avx512f,avx512bw,avx512vnni"))) void tile_vnni(int K, const std::int8_t* A, int lda,
                                                                       const std::int8_t* B, int ldb,
                                                                       const std::int32_t* b_sums, std::int32_t* C,
                                                                       int ldc) {
    static_assert(NR <= 4);
    __m512i acc[MR][4];
    for (int m = 0; m < MR; ++m)
        for (int n = 0; n < 4; ++n) acc[m][n] = _mm512_setzero_si512();
    const __m512i flip = _mm512_set1_epi8(static_cast<char>(0x80));
    for (int k = 0; k < K; k += 64) {
        // Past the end both sides load zeros; a zero weight byte adds nothing.
        const __mmask64 mask = K - k >= 64 ? ~__mmask64(0) : (__mmask64(1) << (K - k)) - 1;
        __m512i b[NR];
        for (int n = 0; n < NR; ++n) b[n] = _mm512_maskz_loadu_epi8(mask, B + std::size_t(n) * ldb + k);
        for (int m = 0; m < MR; ++m) {
            const __m512i a = _mm512_xor_si512(_mm512_maskz_loadu_epi8(mask, A + std::size_t(m) * lda + k), flip);
            for (int n = 0; n < NR; ++n) acc[m][n] = _mm512_dpbusd_epi32(acc[m][n], a, b[n]);
        }
    }
    alignas(16) std::int32_t shift[4] = {};
    for (int n = 0; n < NR; ++n) shift[n] = 128 * b_sums[n];
    const __m128i shifts = _mm_load_si128(reinterpret_cast<const __m128i*>(shift));
    for (int m = 0; m < MR; ++m) {
        const __m128i sums = _mm_sub_epi32(sum4_avx512(acc[m][0], acc[m][1], acc[m][2], acc[m][3]), shifts);
        if constexpr (NR == 4) {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(C + std::size_t(m) * ldc), sums);
        } else {
            alignas(16) std::int32_t lanes[4];
            _mm_store_si128(reinterpret_cast<__m128i*>(lanes), sums);
            for (int n = 0; n < NR; ++n) C[std::size_t(m) * ldc + n] = lanes[n];
        }
    }
}

using Tile = void (*)(int, const std::int8_t*, int, const std::int8_t*, int, const std::int32_t*, std::int32_t*, int);

// The tiles of up to 4 input rows and 2 or 4 weight rows, by [rows - 1][columns - 1].
template <int MR, int NR>
struct Avx2Tile {
    static constexpr Tile fn = &tile_avx2<MR, NR>;
};
template <int MR, int NR>
struct VnniTile {
    static constexpr Tile fn = &tile_vnni<MR, NR>;
};

template <template <int, int> class T>
constexpr Tile tile_table2[6][2] = {{T<1, 1>::fn, T<1, 2>::fn}, {T<2, 1>::fn, T<2, 2>::fn},
                                    {T<3, 1>::fn, T<3, 2>::fn}, {T<4, 1>::fn, T<4, 2>::fn},
                                    {T<5, 1>::fn, T<5, 2>::fn}, {T<6, 1>::fn, T<6, 2>::fn}};
template <template <int, int> class T>
constexpr Tile tile_table4[6][4] = {{T<1, 1>::fn, T<1, 2>::fn, T<1, 3>::fn, T<1, 4>::fn},
                                    {T<2, 1>::fn, T<2, 2>::fn, T<2, 3>::fn, T<2, 4>::fn},
                                    {T<3, 1>::fn, T<3, 2>::fn, T<3, 3>::fn, T<3, 4>::fn},
                                    {T<4, 1>::fn, T<4, 2>::fn, T<4, 3>::fn, T<4, 4>::fn},
                                    {T<5, 1>::fn, T<5, 2>::fn, T<5, 3>::fn, T<5, 4>::fn},
                                    {T<6, 1>::fn, T<6, 2>::fn, T<6, 3>::fn, T<6, 4>::fn}};

// Every MR input rows meet every weight row of the block in tiles; the block's
// weights stay in the cache while the input rows pass. Up to MR + 2 rows are
// taken in one tile (a decoder step's five beams read each weight once).
template <int MR, int NR>
void block_tiles(const Tile (&tiles)[MR + 2][NR], int M, int N, int K, const std::int8_t* A, int lda,
                 const std::int8_t* B, int ldb, const std::int32_t* b_sums, std::int32_t* C, int ldc) {
    for (int i = 0; i < M;) {
        const int mr = M - i <= MR + 2 ? M - i : MR;
        for (int j = 0; j < N; j += NR) {
            const int nr = std::min(NR, N - j);
            tiles[mr - 1][nr - 1](K, A + std::size_t(i) * lda, lda, B + std::size_t(j) * ldb, ldb, b_sums + j,
                                  C + std::size_t(i) * ldc + j, ldc);
        }
        i += mr;
    }
}

void block_of(Int8Kernel kernel, int M, int N, int K, const std::int8_t* A, int lda, const std::int8_t* B, int ldb,
              const std::int32_t* b_sums, std::int32_t* C, int ldc) {
    switch (kernel) {
        case Int8Kernel::Avx512Vnni:
            block_tiles<4, 4>(tile_table4<VnniTile>, M, N, K, A, lda, B, ldb, b_sums, C, ldc);
            return;
        case Int8Kernel::Avx2:
            block_tiles<4, 2>(tile_table2<Avx2Tile>, M, N, K, A, lda, B, ldb, b_sums, C, ldc);
            return;
        case Int8Kernel::Plain: break;
    }
    block_plain(M, N, K, A, lda, B, ldb, b_sums, C, ldc);
}

// ---- activation quantization ----

float row_scale(float top) { return top == 0.0f ? 1.0f : 127.0f / top; }

float quantize_row_plain(const float* x, int K, std::int8_t* q) {
    float top = 0.0f;
    for (int k = 0; k < K; ++k) top = std::max(top, std::fabs(x[k]));
    const float s = row_scale(top);
    for (int k = 0; k < K; ++k) {
        const float scaled = x[k] * s;
        const float shifted = scaled + 128.0f;
        q[k] = static_cast<std::int8_t>(static_cast<int>(std::nearbyint(shifted)) - 128);
    }
    return s;
}

// Eight values quantized with the scale, as 32-bit integers.
__attribute__((target("avx2"))) inline __m256i eight_avx2(__m256 scale, __m256 shift, const float* p) {
    const __m256 u = _mm256_round_ps(_mm256_add_ps(_mm256_mul_ps(_mm256_loadu_ps(p), scale), shift),
                                     _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
    return _mm256_cvtps_epi32(_mm256_sub_ps(u, shift));
}

__attribute__((target("avx2"))) float quantize_row_avx2(const float* x, int K, std::int8_t* q) {
    const __m256 sign = _mm256_set1_ps(-0.0f);
    __m256 top8 = _mm256_setzero_ps();
    int k = 0;
    for (; k + 8 <= K; k += 8) top8 = _mm256_max_ps(top8, _mm256_andnot_ps(sign, _mm256_loadu_ps(x + k)));
    __m128 t = _mm_max_ps(_mm256_castps256_ps128(top8), _mm256_extractf128_ps(top8, 1));
    t = _mm_max_ps(t, _mm_movehl_ps(t, t));
    t = _mm_max_ss(t, _mm_shuffle_ps(t, t, 1));
    float top = _mm_cvtss_f32(t);
    for (; k < K; ++k) top = std::max(top, std::fabs(x[k]));
    const float s = row_scale(top);
    const __m256 scale = _mm256_set1_ps(s), shift = _mm256_set1_ps(128.0f);
    const __m256i order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
    k = 0;
    for (; k + 32 <= K; k += 32) {
        const __m256i words0 = _mm256_packs_epi32(eight_avx2(scale, shift, x + k), eight_avx2(scale, shift, x + k + 8));
        const __m256i words1 = _mm256_packs_epi32(eight_avx2(scale, shift, x + k + 16), eight_avx2(scale, shift, x + k + 24));
        const __m256i bytes = _mm256_permutevar8x32_epi32(_mm256_packs_epi16(words0, words1), order);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(q + k), bytes);
    }
    for (; k < K; ++k) {
        const float scaled = x[k] * s;
        const float shifted = scaled + 128.0f;
        q[k] = static_cast<std::int8_t>(static_cast<int>(std::nearbyint(shifted)) - 128);
    }
    return s;
}

std::vector<std::int32_t> row_sums(const std::int8_t* values, int rows, int cols) {
    std::vector<std::int32_t> sums(std::size_t(rows), 0);
    for (int r = 0; r < rows; ++r) {
        std::int32_t s = 0;
        for (int c = 0; c < cols; ++c) s += values[std::size_t(r) * cols + c];
        sums[std::size_t(r)] = s;
    }
    return sums;
}

}  // namespace

std::string_view int8_kernel_name(Int8Kernel kernel) {
    switch (kernel) {
        case Int8Kernel::Plain: return "plain";
        case Int8Kernel::Avx2: return "AVX2";
        case Int8Kernel::Avx512Vnni: return "AVX-512 VNNI";
    }
    return "unknown";
}

std::vector<Int8Kernel> int8_kernels_available() {
    std::vector<Int8Kernel> out{Int8Kernel::Plain};
    if (cpu_has_avx2()) out.push_back(Int8Kernel::Avx2);
    if (cpu_has_avx512_vnni()) out.push_back(Int8Kernel::Avx512Vnni);
    return out;
}

Int8Kernel int8_kernel() {
    const int forced = forced_kernel.load(std::memory_order_relaxed);
    if (forced >= 0) return static_cast<Int8Kernel>(forced);
    static const Int8Kernel best = int8_kernels_available().back();
    return best;
}

void force_int8_kernel(Int8Kernel kernel) { forced_kernel.store(static_cast<int>(kernel)); }

void int8_product(Int8Kernel kernel, int M, int N, int K, const std::int8_t* A, const std::int8_t* B,
                  const std::int32_t* b_sums, std::int32_t* C, int ldc) {
    if (M <= 0 || N <= 0) return;
    block_of(kernel, M, N, K, A, K, B, K, b_sums, C, ldc);
}

float quantize_row(const float* x, int K, std::int8_t* q) {
    return cpu_has_avx2() ? quantize_row_avx2(x, K, q) : quantize_row_plain(x, K, q);
}

Int8Matrix quantize_rows(const float* weights, int rows, int cols) {
    Int8Matrix m;
    m.rows = rows;
    m.cols = cols;
    m.values.resize(std::size_t(rows) * cols);
    m.scales.resize(std::size_t(rows));
    auto* q = reinterpret_cast<std::int8_t*>(m.values.data());
    parallel_for(std::size_t(rows), 64, [&](std::size_t r) {
        const float* w = weights + r * cols;
        float top = 0.0f;
        for (int c = 0; c < cols; ++c) top = std::max(top, std::fabs(w[c]));
        const float scale = row_scale(top);
        m.scales[r] = scale;
        for (int c = 0; c < cols; ++c) q[r * cols + c] = static_cast<std::int8_t>(std::nearbyint(w[c] * scale));
    });
    m.sums = row_sums(q, rows, cols);
    return m;
}

Int8Matrix int8_matrix(std::vector<std::uint8_t> values, std::vector<float> scales, int rows, int cols) {
    Int8Matrix m;
    m.rows = rows;
    m.cols = cols;
    m.values = std::move(values);
    m.scales = std::move(scales);
    m.sums = row_sums(m.data(), rows, cols);
    return m;
}

void int8_linear(int M, const float* x, int ldx, const Int8Matrix& W, const float* bias, float* y, int ldy) {
    const int N = W.rows, K = W.cols;
    if (M <= 0 || N <= 0) return;
    const Int8Kernel kernel = int8_kernel();
    const bool serial = parallel_threads() <= 1 || double(M) * N * K < SERIAL_WORK;

    thread_local std::vector<std::int8_t> own_q;
    thread_local std::vector<float> own_inverse;
    std::vector<std::int8_t>& q = own_q;
    std::vector<float>& inverse = own_inverse;
    q.resize(std::size_t(M) * K);
    inverse.resize(std::size_t(M));
    auto quantize = [&](std::size_t r) {
        inverse[r] = 1.0f / quantize_row(x + r * ldx, K, q.data() + r * K);
    };
    if (serial) {
        for (int r = 0; r < M; ++r) quantize(std::size_t(r));
    } else {
        parallel_for(std::size_t(M), 32, quantize);
    }

    const int row_block = std::min(M, ROW_BLOCK);
    const int row_blocks = (M + row_block - 1) / row_block;
    int column_block = std::max(4, WEIGHT_BLOCK_BYTES / std::max(1, K)) / 4 * 4;
    if (!serial) {
        // A few pieces per thread, so a thread the system puts aside holds up little.
        const int wanted = static_cast<int>(3 * parallel_threads());
        const int columns = std::max(1, (wanted + row_blocks - 1) / row_blocks);
        column_block = std::min(column_block, std::max(4, (N + columns - 1) / columns / 4 * 4));
    }
    column_block = std::min(column_block, N);
    const int column_blocks = (N + column_block - 1) / column_block;
    const std::int8_t* qa = q.data();
    const float* inv = inverse.data();
    auto piece = [&](std::size_t p) {
        const int i0 = static_cast<int>(p % row_blocks) * row_block;
        const int j0 = static_cast<int>(p / row_blocks) * column_block;
        const int rows = std::min(row_block, M - i0), columns = std::min(column_block, N - j0);
        thread_local std::vector<std::int32_t> acc;
        acc.resize(std::size_t(rows) * columns);
        block_of(kernel, rows, columns, K, qa + std::size_t(i0) * K, K, W.row(j0), K, W.sums.data() + j0,
                 acc.data(), columns);
        const float* scale = W.scales.data() + j0;
        const float* b = bias ? bias + j0 : nullptr;
        for (int r = 0; r < rows; ++r) {
            const std::int32_t* a = acc.data() + std::size_t(r) * columns;
            float* out = y + std::size_t(i0 + r) * ldy + j0;
            const float s = inv[i0 + r];
            if (b) {
                for (int c = 0; c < columns; ++c) out[c] = (static_cast<float>(a[c]) * s) / scale[c] + b[c];
            } else {
                for (int c = 0; c < columns; ++c) out[c] = (static_cast<float>(a[c]) * s) / scale[c];
            }
        }
    };
    const std::size_t pieces = std::size_t(row_blocks) * column_blocks;
    if (serial) {
        for (std::size_t p = 0; p < pieces; ++p) piece(p);
    } else {
        run_pieces(pieces, piece);
    }
}

}  // namespace corvanta::whisper
