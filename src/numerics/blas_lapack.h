// The BLAS and LAPACK routines R is built with, behind plain C++ functions,
// so that R's Fortran prototypes never meet Armadillo's in one unit.
#ifndef QUILLMOOR_NUMERICS_BLAS_LAPACK_H
#define QUILLMOOR_NUMERICS_BLAS_LAPACK_H

namespace quillmoor {
namespace blas {

void dtrsm(const char* side, const char* uplo, const char* transa,
           const char* diag, int m, int n, double alpha, const double* a,
           int lda, double* b, int ldb);
void dtrmv(const char* uplo, const char* trans, const char* diag, int n,
           const double* a, int lda, double* x, int incx);
void dsyrk(const char* uplo, const char* trans, int n, int k, double alpha,
           const double* a, int lda, double beta, double* c, int ldc);
void dgemm(const char* transa, const char* transb, int m, int n, int k,
           double alpha, const double* a, int lda, const double* b, int ldb,
           double beta, double* c, int ldc);
void dgemv(const char* trans, int m, int n, double alpha, const double* a,
           int lda, const double* x, int incx, double beta, double* y,
           int incy);
double ddot(int n, const double* x, int incx, const double* y, int incy);
void dcopy(int n, const double* x, int incx, double* y, int incy);
int dpotrf(const char* uplo, int n, double* a, int lda);
int dpotrs(const char* uplo, int n, int nrhs, const double* a, int lda,
           double* b, int ldb);

}  // namespace blas
}  // namespace quillmoor

#endif
