// BLAS/LAPACK wrappers with the argument checks and messages callers rely on.
#include "numerics/linalg.h"

#include "numerics/blas_lapack.h"

#include <stdexcept>
#include <string>

namespace quillmoor {

namespace {
const char* uplo(bool upper) { return upper ? "U" : "L"; }
const char* tr(bool transpose) { return transpose ? "T" : "N"; }
}  // namespace

// Empty blocks return before BLAS, which rejects a leading dimension of 0. A zero on the diagonal
// is not detected here; the division then gives infinities or NaN.
void trsRaw(bool upper, bool transpose, int m, int nrhs, const double* a,
            int lda, double* b, int ldb) {
  if (m <= 0 || nrhs <= 0) return;
  blas::dtrsm("L", uplo(upper), tr(transpose), "N", m, nrhs, 1.0, a, lda, b,
              ldb);
}

// Only row counts are compared, so A must have at least m columns.
void trs(bool upper, bool transpose, const arma::mat& A, arma::mat& B) {
  if (B.n_rows != A.n_rows) throw std::domain_error("trs: m != L.n_rows");
  const int m = B.n_rows;
  trsRaw(upper, transpose, m, B.n_cols, A.memptr(), m, B.memptr(), m);
}

void trs(bool upper, bool transpose, const arma::mat& A, arma::vec& B) {
  if (B.n_rows != A.n_rows) throw std::domain_error("trs: m != L.n_rows");
  const int m = B.n_rows;
  trsRaw(upper, transpose, m, 1, A.memptr(), m, B.memptr(), m);
}

int potrfRaw(bool upper, int n, double* a, int lda) {
  if (n <= 0) return 0;
  return blas::dpotrf(uplo(upper), n, a, lda);
}

void potrf(bool upper, arma::mat& A) {
  if (A.n_rows != A.n_cols) throw std::domain_error("potrf: A is not square");
  const int n = A.n_rows;
  const int info = potrfRaw(upper, n, A.memptr(), n > 0 ? n : 1);
  // A positive info is the order of the first leading minor that is not positive definite. A has
  // been partly overwritten by then.
  if (info != 0) {
    throw std::domain_error("dpotrf got error code " + std::to_string(info));
  }
}

// Does both triangular solves in one call, so upper must match the triangle that potrf filled in
// R.
void potrs(bool upper, const arma::mat& R, arma::mat& B) {
  if (R.n_rows != R.n_cols) throw std::domain_error("potrs: L is not square");
  if (B.n_rows != R.n_rows) throw std::domain_error("potrs: n != R.n_rows");
  const int n = R.n_rows, nrhs = B.n_cols;
  if (n == 0 || nrhs == 0) return;
  const int info = blas::dpotrs(uplo(upper), n, nrhs, R.memptr(), n,
                                B.memptr(), n);
  if (info != 0) {
    throw std::domain_error("dpotrs got error code " + std::to_string(info));
  }
}

void syrk(bool upper, bool transpose, double alpha, const arma::mat& A,
          double beta, arma::mat& C) {
  if (C.n_rows != C.n_cols) throw std::domain_error("syrk: C is not square");
  const int n = C.n_rows;
  // k is the dimension summed over: a 5 x 3 A with transpose gives a 3 x 3 C, k = 5 and lda = 5.
  // A's other dimension must equal n, which is not checked.
  const int k = transpose ? A.n_rows : A.n_cols;
  int lda = transpose ? A.n_rows : n;
  if (n == 0) return;
  // A transposed A without rows has lda 0, which BLAS refuses; with k = 0 the call only scales C
  // by beta.
  if (lda < 1) lda = 1;
  blas::dsyrk(uplo(upper), tr(transpose), n, k, alpha, A.memptr(), lda, beta,
              C.memptr(), n);
}

void trmv(bool upper, bool transpose, const arma::mat& A, arma::vec& x) {
  const int n = A.n_rows;
  if (n == 0) return;
  blas::dtrmv(uplo(upper), tr(transpose), "N", n, A.memptr(), n, x.memptr(), 1);
}

int bakslv(const double* t, int ldt, int n, const double* b, int ldb, int nb,
           double* x, bool upper, bool trans) {
  // Diagonal entries lie ldt + 1 apart in column-major storage: with ldt = 4, entry (2, 2) is at
  // index 10. The test comes before the copy, so x is untouched when a zero is found.
  for (int i = 0; i < n; ++i) {
    if (t[i * (ldt + 1)] == 0.0) return i + 1;
  }
  // dtrsm overwrites its right-hand side, so b is copied to keep it intact. x is laid out with b's
  // leading dimension ldb.
  for (int j = 0; j < nb; ++j) blas::dcopy(n, b + j * ldb, 1, x + j * ldb, 1);
  if (nb > 0 && n > 0 && ldb > 0 && ldt > 0) {
    blas::dtrsm("L", uplo(upper), tr(trans), "N", n, nb, 1.0, t, ldt, x, ldb);
  }
  return 0;
}

arma::mat backsolve(const arma::mat& r, const arma::mat& x, bool upper,
                    bool trans) {
  const int k = r.n_cols;
  if (k < 1 || static_cast<int>(x.n_rows) < k ||
      static_cast<int>(r.n_rows) < k) {
    throw std::invalid_argument("invalid argument values in 'backsolve'");
  }
  arma::mat result(k, x.n_cols);
  // bakslv uses one leading dimension for b and x, so the right-hand side is cut to the k rows
  // that result has.
  const arma::mat rhs = (static_cast<int>(x.n_rows) == k)
                            ? x
                            : arma::mat(x.rows(0, k - 1));
  const int info = bakslv(r.memptr(), r.n_rows, k, rhs.memptr(), k, x.n_cols,
                          result.memptr(), upper, trans);
  if (info != 0) {
    throw std::invalid_argument(
        "singular matrix in 'backsolve'. First zero in diagonal [" +
        std::to_string(info) + "]");
  }
  return result;
}

}  // namespace quillmoor
