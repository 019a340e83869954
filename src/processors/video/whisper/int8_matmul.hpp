// Products in 8-bit integers for the network's linear layers. A weight matrix
// [rows x cols] is held as int8 with one float scale per row (q = rint(w *
// scale), scale = 127 / max|row|); each product quantizes every row of its
// input the same way on the fly, sums int8 x int8 into int32 exactly and
// scales the sums back:
//   y[m][n] = (acc[m][n] * (1 / s_m)) / scale[n] + bias[n].
// The integer sums are exact on every kernel (none goes through saturating
// 16-bit pairs); the kernel is picked from what the CPU offers. Any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace corvanta::whisper {

// The weights are kept in blocks of 16 rows, each block as groups of 4
// columns: bytes [block][group][row in block][column in group], columns padded
// to a multiple of 4 and rows to a multiple of 16 with zeros. A 64-byte load is
// then 16 rows by 4 columns, what one multiply-add of four byte pairs per lane
// takes, so a product never gathers or re-lays its weights.
struct Int8Matrix {
    int rows = 0;
    int cols = 0;
    std::vector<std::uint8_t> packed;  // int8 bit patterns in the block layout
    std::vector<float> scales;         // [rows]
    std::vector<std::int32_t> sums;    // [rows rounded up to 16]: the sum of each row's int8 values

    bool empty() const { return packed.empty(); }
    int padded_cols() const { return (cols + 3) / 4 * 4; }
    std::int8_t at(int r, int c) const {
        const std::size_t at = (std::size_t(r / 16) * (padded_cols() / 4) + std::size_t(c / 4)) * 64 +
                               std::size_t(r % 16) * 4 + std::size_t(c % 4);
        return static_cast<std::int8_t>(packed[at]);
    }
    std::size_t bytes() const { return packed.size() + (scales.size() + sums.size()) * 4; }
};

// A matrix of the block layout holding zeros (and no scales), for pack_rows
// to fill: rows [first, first + count) from their row-major int8 values.
Int8Matrix int8_matrix_of_size(int rows, int cols);
void pack_rows(Int8Matrix& m, int first, int count, const std::int8_t* values);
// Quantizes float weights [rows x cols] row by row into q (row-major) and scales.
void quantize_values(const float* weights, int rows, int cols, std::int8_t* q, float* scales);
Int8Matrix quantize_rows(const float* weights, int rows, int cols);

// One input row quantized: q[k] = rint(x[k] * s) with s = 127 / max|x| (1 for
// a zero row), formed as rint(fl(x * s) + 128) - 128 in float32. Returns s.
// With the plain kernel forced, the plain code does it too.
float quantize_row(const float* x, int K, std::int8_t* q);

// y[M x N] (row stride ldy) = quantized x[M x K] (row stride ldx) times W^T,
// scaled back, plus bias (when not null). Large products run on the shared workers.
void int8_linear(int M, const float* x, int ldx, const Int8Matrix& W, const float* bias, float* y, int ldy);
// Frees the calling thread's room for quantized input rows (a whole window's
// after the encoder); the next product makes it again.
void release_int8_scratch();

// The integer kernels, for tests and the benchmark.
enum class Int8Kernel { Plain, Avx2, Avx512Vnni };
std::string_view int8_kernel_name(Int8Kernel kernel);
// The kernels this CPU can run, plainest first.
std::vector<Int8Kernel> int8_kernels_available();
// The kernel the products use (the best available unless one was forced).
Int8Kernel int8_kernel();
// Makes every product use `kernel` (one of the available ones); for tests.
void force_int8_kernel(Int8Kernel kernel);
// C[M x N] (row stride ldc) = A[M x K] * B[N x K]^T in exact int32 sums, A
// and B row-major.
void int8_product(Int8Kernel kernel, int M, int N, int K, const std::int8_t* A, const std::int8_t* B,
                  std::int32_t* C, int ldc);

}  // namespace corvanta::whisper
