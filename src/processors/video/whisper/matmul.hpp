// Single-precision matrix products for the network and the features, row-major:
// C[M x N] = alpha * A[M x K] * op(B) + beta * C, where op(B) is B^T for a B of
// [N x K] (`b_transposed`, the layout of the weights) and B itself for [K x N].
// The BLAS runs on the calling thread only; large products are cut into blocks
// of rows and columns that run on the shared workers (parallel.hpp), so one
// product never waits on a second set of BLAS threads. The BLAS library is
// loaded by the first product that needs it (ModelError when it cannot be).
// Any thread.
#pragma once

#include <cstdint>

namespace corvanta::whisper {

void gemm(bool b_transposed, int M, int N, int K, float alpha, const float* A, int lda, const float* B, int ldb,
          float beta, float* C, int ldc);

// The same on the calling thread alone (for use inside a piece of parallel work).
void gemm_serial(bool b_transposed, int M, int N, int K, float alpha, const float* A, int lda, const float* B,
                 int ldb, float beta, float* C, int ldc);

// C[M x N] = alpha * A * B^T + beta * C against weights B [N x K] held as IEEE
// float16 (the models' own storage, so nothing is rounded): half the bytes to
// read for the decoder's steps, which are bound by memory, not by arithmetic.
void gemm_half(int M, int N, int K, float alpha, const float* A, int lda, const std::uint16_t* B, int ldb,
               float beta, float* C, int ldc);

// The softmax of one row, in place (exp to within about 2 ulp of float32).
void softmax(float* row, int n);

}  // namespace corvanta::whisper
