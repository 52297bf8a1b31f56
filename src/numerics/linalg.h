// In-place BLAS/LAPACK wrappers on Armadillo matrices, and a triangular
// solve in the manner of R's backsolve.
#ifndef QUILLMOOR_NUMERICS_LINALG_H
#define QUILLMOOR_NUMERICS_LINALG_H

#include <RcppArmadillo.h>

namespace quillmoor {

// B := op(A)^-1 B with A triangular (upper or lower), op(A) = A' if transpose.
void trs(bool upper, bool transpose, const arma::mat& A, arma::mat& B);
void trs(bool upper, bool transpose, const arma::mat& A, arma::vec& B);

// Cholesky factor into the chosen triangle of A; the other is left alone.
void potrf(bool upper, arma::mat& A);

// B := (R'R)^-1 B (upper) or (R R')^-1 B (lower), R a Cholesky factor.
void potrs(bool upper, const arma::mat& R, arma::mat& B);

// C := alpha A A' + beta C (transpose false) or alpha A'A + beta C; only the
// chosen triangle of C is written.
void syrk(bool upper, bool transpose, double alpha, const arma::mat& A,
          double beta, arma::mat& C);

// x := op(A) x with A triangular.
void trmv(bool upper, bool transpose, const arma::mat& A, arma::vec& x);

// x := op(T)^-1 B for the n x n triangle in t; 0, or the 1-based position of
// the first zero on the diagonal.
int bakslv(const double* t, int ldt, int n, const double* b, int ldb, int nb,
           double* x, bool upper, bool trans);

// op(R)^-1 X with R the leading k x k triangle of r (k = ncol(r)) and X the
// first k rows of x.
arma::mat backsolve(const arma::mat& r, const arma::mat& x, bool upper,
                    bool trans);

// Raw-buffer forms for workspaces that must not allocate.
// Cholesky of the leading n x n block of a (leading dimension lda); LAPACK's
// info is returned.
int potrfRaw(bool upper, int n, double* a, int lda);
// B := op(A)^-1 B for an m x m triangle and an m x nrhs block.
void trsRaw(bool upper, bool transpose, int m, int nrhs, const double* a,
            int lda, double* b, int ldb);

}  // namespace quillmoor

#endif
