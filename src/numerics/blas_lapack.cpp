// Calls into R's BLAS and LAPACK with the hidden Fortran string lengths.
#define USE_FC_LEN_T
#include <R_ext/BLAS.h>
#include <R_ext/Lapack.h>

#include "numerics/blas_lapack.h"

#ifndef FCONE
#define FCONE
#endif

namespace quillmoor {
namespace blas {

// On return b holds the m by n solution X, so the right-hand side is lost.
void dtrsm(const char* side, const char* uplo, const char* transa,
           const char* diag, int m, int n, double alpha, const double* a,
           int lda, double* b, int ldb) {
  // One FCONE stands for each character argument, four here, and supplies its hidden length; the
  // count has to change with the signature.
  F77_CALL(dtrsm)(side, uplo, transa, diag, &m, &n, &alpha, a, &lda, b,
                  &ldb FCONE FCONE FCONE FCONE);
}

// The product replaces x, so a caller that still needs the vector copies it first.
void dtrmv(const char* uplo, const char* trans, const char* diag, int n,
           const double* a, int lda, double* x, int incx) {
  F77_CALL(dtrmv)(uplo, trans, diag, &n, a, &lda, x, &incx FCONE FCONE FCONE);
}

// Only the triangle of c named by uplo is written; the other keeps its old contents.
void dsyrk(const char* uplo, const char* trans, int n, int k, double alpha,
           const double* a, int lda, double beta, double* c, int ldc) {
  F77_CALL(dsyrk)(uplo, trans, &n, &k, &alpha, a, &lda, &beta, c,
                  &ldc FCONE FCONE);
}

void dgemm(const char* transa, const char* transb, int m, int n, int k,
           double alpha, const double* a, int lda, const double* b, int ldb,
           double beta, double* c, int ldc) {
  F77_CALL(dgemm)(transa, transb, &m, &n, &k, &alpha, a, &lda, b, &ldb, &beta,
                  c, &ldc FCONE FCONE);
}

// Here m and n describe a as stored, so with trans "T" x has m elements and y has n.
void dgemv(const char* trans, int m, int n, double alpha, const double* a,
           int lda, const double* x, int incx, double beta, double* y,
           int incy) {
  F77_CALL(dgemv)(trans, &m, &n, &alpha, a, &lda, x, &incx, &beta, y,
                  &incy FCONE);
}

double ddot(int n, const double* x, int incx, const double* y, int incy) {
  return F77_CALL(ddot)(&n, x, &incx, y, &incy);
}

void dcopy(int n, const double* x, int incx, double* y, int incy) {
  F77_CALL(dcopy)(&n, x, &incx, y, &incy);
}

// Returns 0 on success; a positive k means the leading minor of order k is not positive definite
// and the factorisation stopped.
int dpotrf(const char* uplo, int n, double* a, int lda) {
  int info = 0;
  F77_CALL(dpotrf)(uplo, &n, a, &lda, &info FCONE);
  return info;
}

// Expects a to hold the factor dpotrf left, with the same uplo, and overwrites b with the
// solution.
int dpotrs(const char* uplo, int n, int nrhs, const double* a, int lda,
           double* b, int ldb) {
  int info = 0;
  F77_CALL(dpotrs)(uplo, &n, &nrhs, a, &lda, b, &ldb, &info FCONE);
  return info;
}

}  // namespace blas
}  // namespace quillmoor
