// The OpenBLAS routines the product benchmarks hold the kernels against,
// when the build found OpenBLAS (TK_BENCH_OPENBLAS). Row-major (101)
// operands, 111 for as stored and 112 for transposed.
#pragma once

#ifdef TK_BENCH_OPENBLAS
extern "C" {
void cblas_sgemm(int order, int trans_a, int trans_b, int m, int n, int k, float alpha, const float* a, int lda,
                 const float* b, int ldb, float beta, float* c, int ldc);
void cblas_sgemv(int order, int trans, int m, int n, float alpha, const float* a, int lda, const float* x,
                 int incx, float beta, float* y, int incy);
void openblas_set_num_threads(int threads);
char* openblas_get_corename();
}
#endif
