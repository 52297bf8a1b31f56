// Unit tests of the numerical kernels that no entry point exposes directly.
#include <RcppArmadillo.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include "boundary/status_bar.h"
#include "numerics/chebyshev_table.h"
#include "numerics/linalg.h"
#include "numerics/random.h"
#include "numerics/safe_sum.h"
#include "numerics/zeroin.h"

#include <testthat.h>

using namespace quillmoor;

namespace {
// Feeds a fresh accumulator, so no state carries over between calls. The terms are logarithms: two
// zeros stand for 1 + 1 and give log 2. An empty list gives NaN.
long double logSumExpOf(const std::vector<long double>& xs) {
  SafeSum s;
  for (long double x : xs) s.add(x);
  return s.logSumExp();
}
// n draws of R's generator function `fn` after set.seed(seed); the seed is
// set again afterwards, so the caller's native draws repeat them.
Rcpp::NumericVector drawsAfterSeed(const char* fn, int seed, int n) {
  Rcpp::Function setSeed("set.seed");
  Rcpp::Function draw(fn);
  setSeed(seed);
  const Rcpp::NumericVector draws = draw(n);
  // The draw above has moved R's stream on by n values. Without this second seeding the caller's
  // native draws would continue after them and no longer match the returned vector.
  setSeed(seed);
  return draws;
}

// The plain-scale counterpart of logSumExpOf: the terms are added as they are, and an empty list
// gives 0 instead of NaN. Several tests compare its result with ==, so a change that costs even
// the last bit shows up.
long double sumOf(const std::vector<long double>& xs) {
  SafeSum s;
  for (long double x : xs) s.add(x);
  return s.sum();
}
}  // namespace

context("SafeSum") {
  // A power of two, hence stored without rounding. With the 64-bit significand of the 80-bit
  // format, 1 + 2^-70 rounds back to 1, so the term survives only if the summation keeps the
  // rounding errors.
  const long double tiny = std::ldexp(1.0L, -70);

  test_that("log-sum-exp is exact on terms thousands apart") {
    expect_true(std::fabs(logSumExpOf({5.0L}) - 5.0L) < 1e-15L);
    expect_true(std::fabs(logSumExpOf({0.0L, 0.0L}) - std::log(2.0L)) < 1e-15L);
    // exp(-11000) underflows to zero in double precision, so exponentiating in that type without a
    // shift would end in log 0. The expected value is -11000 + 0.693.
    expect_true(std::fabs(logSumExpOf({-11000.0L, -11000.0L}) -
                          (-11000.0L + std::log(2.0L))) < 1e-12L);
    // The exact result exceeds 1000 by about exp(-1000), far less than half the spacing of long
    // doubles there, so equality is the right comparison.
    expect_true(logSumExpOf({1000.0L, 0.0L, -1e6L}) == 1000.0L);
    expect_true(std::isnan(static_cast<double>(logSumExpOf({}))));
    // -inf terms contribute nothing.
    expect_true(std::fabs(logSumExpOf({-INFINITY, 2.0L}) - 2.0L) < 1e-17L);
  }

  test_that("distillation keeps what compensated summation loses") {
    expect_true(sumOf({1.0L, tiny, -1.0L}) == tiny);
    // Terms and order are the same as in the line above, but here the tiny term is lost and the
    // result is 0. The next line cancels 1 and -1 first and then keeps it, so condensed_summation
    // depends on the order of its input.
    expect_true(condensed_summation(std::vector<long double>{1.0L, tiny, -1.0L}) == 0.0L);
    expect_true(condensed_summation(std::vector<long double>{1.0L, -1.0L, tiny}) == tiny);
    expect_true(sumOf({2.0L, -1.0L, -1.0L}) == 0.0L);
    // Below the precision of the halved partner the small term is cut.
    expect_true(sumOf({1.0L, 1e-20L, -1.0L}) == std::ldexp(1.0L, -66));
    expect_true(sumOf({}) == 0.0L);
    SafeSum empty;
    expect_true(empty.simpleSum() == 0.0L);
  }

  test_that("same-signed sums and mixed sums match exact rationals") {
    std::vector<long double> xs;
    long double exact = 0;
    for (int i = 1; i <= 1000; ++i) {
      // Multiples of 1/1024 have short binary expansions, and the total, 500500 / 1024 =
      // 488.76953125, does too. The plain running sum is therefore free of rounding and can serve
      // as the exact reference.
      xs.push_back(1.0L / 1024.0L * i);
      exact += 1.0L / 1024.0L * i;
    }
    expect_true(sumOf(xs) == exact);
    // 1e20 + 1 - 1e20 + 1: the ones survive the cancellation.
    expect_true(sumOf({1e20L, 1.0L, -1e20L, 1.0L}) == 2.0L);
  }

  test_that("an infinite term or an overflowing partial sum ends the distillation") {
    const long double inf = std::numeric_limits<long double>::infinity();
    expect_true(sumOf({inf, 1.0L, 2.0L}) == inf);
    expect_true(sumOf({1.0L, -inf, 2.0L}) == -inf);
    expect_true(sumOf({-1.0L, inf, 2.0L, inf}) == inf);
    // Infinities of opposite sign have no defined sum, so NaN is expected here, whereas two
    // infinities of the same sign above keep their value.
    expect_true(std::isnan(sumOf({inf, -inf, 1.0L})));
    // NaN terms are dropped, infinite ones are not.
    expect_true(sumOf({NAN, inf, 1.0L}) == inf);
    const double big = std::numeric_limits<double>::max();
    // Called directly on doubles, because a wider long double could hold twice the largest double
    // and would not overflow. The finite 1.0 that follows must not turn the infinity into
    // something else.
    expect_true(modified_deflation(std::vector<double>{big, big, 1.0}) ==
                std::numeric_limits<double>::infinity());
    expect_true(modified_deflation(std::vector<double>{-big, -big, 1.0}) ==
                -std::numeric_limits<double>::infinity());
  }

  test_that("log-sum-exp shifts by the range of its own type") {
    // In plain double (the long double of several platforms) the shift of
    // the 80-bit format would overflow every exponential.
    typedef std::vector<double> V;
    expect_true(std::fabs(shiftedLogSumExp(V{5.0}) - 5.0) < 1e-13);
    expect_true(std::fabs(shiftedLogSumExp(V{0.0, 0.0}) - std::log(2.0)) < 1e-13);
    expect_true(std::fabs(shiftedLogSumExp(V{-11000.0, -11000.0, -11000.0}) -
                          (-11000.0 + std::log(3.0))) < 1e-10);
    expect_true(shiftedLogSumExp(V{1000.0, 0.0, -1e6}) == 1000.0);
    // exp(700) is about 1e304, so a single term fits in a double, but 100000 of them add up to
    // about 1e309, above the maximum near 1.8e308. The shift has to leave room for the number of
    // terms as well as their size; the result is about 711.5.
    V many(100000, 700.0);
    expect_true(std::fabs(shiftedLogSumExp(many) - (700.0 + std::log(1e5))) < 1e-9);
    expect_true(std::isnan(shiftedLogSumExp(V{})));
    // the long double version agrees, and on the 80-bit format the shift is
    // the log of its largest value minus 100
    expect_true(std::fabs(static_cast<double>(logSumExpOf({-11000.0L, -11000.0L, -11000.0L})) -
                          (-11000.0 + std::log(3.0))) < 1e-10);
    // The log of the largest double is about 709.78, so the top is about 609.78. The gap of 100
    // leaves room for a factor of exp(100) when the shifted exponentials are added.
    expect_true(logSumExpTop<double>() == std::log(std::numeric_limits<double>::max()) - 100.0);
    // The constant below holds only where long double has this exponent range. Where long double
    // is the same as double the check would fail, so it is skipped.
    if (std::numeric_limits<long double>::max_exponent == 16384) {
      expect_true(std::fabs(logSumExpTop<long double>() - 11256.52340629414395L) < 1e-12L);
    }
  }

  test_that("normalised exponentials over an index set") {
    SafeSum s;
    // The weights 0.25, 0.5 and 0.25 add up to 1, so the log normalising constant passed below is
    // 0.
    s.add(std::log(0.25L));
    s.add(std::log(0.5L));
    s.add(std::log(0.25L));
    IndexSafeSum idx;
    idx.add(0);
    idx.add(2);
    // A repeated index must count once. Indices 0 and 2 give 0.25 + 0.25 = 0.5; counting the
    // second 2 again would give 0.75.
    idx.add(2);
    expect_true(idx.indices.size() == 2u);
    expect_true(std::fabs(idx.sumNormalizedExp(s, 0.0L) - 0.5L) < 1e-18L);
    IndexSafeSum none;
    expect_true(none.sumNormalizedExp(s, 0.0L) == 0.0L);
    IndexSafeSum beyond;
    // Only positions 0 to 2 exist in s. Adding the index is accepted, and the range error is
    // expected when the sum looks it up.
    beyond.add(7);
    expect_error_as(beyond.sumNormalizedExp(s, 0.0L), std::out_of_range);
  }
}

context("Root finder and smoothing parameter") {
  test_that("getRho solves the degrees-of-freedom equation to rounding accuracy") {
    const double one[] = {1.0};
    // The equation solved is the sum of rho * l / (1 + rho * l) over the eigenvalues l, set equal
    // to the target. For l = 1 and target 0.5 this gives rho = 1; for l = 2 below it gives 0.5,
    // the zero eigenvalue adding nothing.
    expect_true(std::fabs(getRho(one, 1, 0.5) - 1.0) < 1e-14);
    const double twoZero[] = {2.0, 0.0};
    expect_true(std::fabs(getRho(twoZero, 2, 0.5) - 0.5) < 1e-14);
    // Targets outside (0, number of positive eigenvalues) have no root.
    const double zeros[] = {0.0, 0.0};
    expect_error_as(getRho(zeros, 2, 0.0), std::domain_error);
    expect_error_as(getRho(one, 1, 1.5), std::domain_error);
    // With one positive eigenvalue the sum approaches 1 only as rho goes to infinity, so the upper
    // end itself is rejected as well.
    expect_error_as(getRho(one, 1, 1.0), std::domain_error);

    // Several eigenvalues: the root reproduces the target, also for targets
    // next to the ends of the range and roots far from 1.
    const double lambdas[] = {5e4, 2e3, 1e2, 30.0, 0.01, 0.0};
    // Five eigenvalues are positive, so the targets run almost from 0 to 5. The first needs a rho
    // near 2e-14; the last needs one near 1e11, because the eigenvalue 0.01 is slow to reach its
    // share of 1.
    for (double df : {1e-9, 0.5, 1.5, 2.75, 3.9, 5.0 - 1e-9}) {
      const double rho = getRho(lambdas, 6, df);
      double sum = 0;
      for (double l : lambdas) sum += rho * l / (1 + rho * l);
      // The allowed error is absolute for targets below 1 and relative above.
      expect_true(std::fabs(sum - df) < 1e-13 * std::max(1.0, df));
    }
  }

  test_that("R_zeroin2 returns an end with a zero value without evaluating") {
    int calls = 0;
    ScalarFunction f = [&calls](double x) { ++calls; return x - 1.0; };
    double tol = 1e-8;
    int maxit = 100;
    // The third and fourth arguments are the function values at the ends 3 and 5. The 0 given for
    // x = 3 differs from f(3) = 2, so a returned 3 shows that the supplied value decides, not a
    // fresh evaluation.
    const double r = R_zeroin2(3.0, 5.0, 0.0, 4.0, f, tol, maxit);
    expect_true(r == 3.0);
    expect_true(calls == 0);
    // tol and maxit are passed by reference and overwritten: they go in as limits and come back as
    // the precision reached and the iterations used. A caller who reuses the variables must set
    // them again.
    expect_true(tol == 0.0);
    expect_true(maxit == 0);
  }

  test_that("R_zeroin finds a root to tolerance and reports iterations") {
    ScalarFunction f = [](double x) { return std::cos(x) - x; };
    double tol = 1e-12;
    int maxit = 1000;
    const double r = R_zeroin(0.0, 1.0, f, tol, maxit);
    expect_true(std::fabs(r - 0.7390851332151607) < 1e-11);
    expect_true((maxit > 0 && maxit < 1000));
    double tol2 = 1e-12;
    // Two iterations are too few for an interval of length 1000. The failure is reported through
    // maxit as -1 and not by an exception, so callers have to check it.
    int maxit2 = 2;
    R_zeroin(0.0, 1000.0, f, tol2, maxit2);
    expect_true(maxit2 == -1);
  }
}

context("Linear algebra wrappers") {
  test_that("potrf writes only the chosen triangle and reports failures") {
    arma::mat A = {{4.0, 2.0}, {2.0, 3.0}};
    // false selects the lower triangle, so the 99 must be neither read nor overwritten. The factor
    // is 2 and 1 in the first column and sqrt(3 - 1 * 1) = sqrt(2) below.
    A(0, 1) = 99.0;  // the untouched triangle keeps its value
    potrf(false, A);
    expect_true(A(0, 1) == 99.0);
    expect_true(std::fabs(A(0, 0) - 2.0) < 1e-15);
    expect_true(std::fabs(A(1, 0) - 1.0) < 1e-15);
    expect_true(std::fabs(A(1, 1) - std::sqrt(2.0)) < 1e-15);

    // Symmetric but not positive definite: the leading 1 by 1 block is fine, while the 2 by 2
    // determinant is 1 - 4 = -3. LAPACK reports the order of the first failing block, hence the
    // code 2 in the message.
    arma::mat bad = {{1.0, 2.0}, {2.0, 1.0}};
    bool threw = false;
    try {
      potrf(true, bad);
    } catch (const std::domain_error& e) {
      threw = std::string(e.what()) == "dpotrf got error code 2";
    }
    expect_true(threw);
    arma::mat rect(2, 3, arma::fill::ones);
    expect_error_as(potrf(true, rect), std::domain_error);
  }

  test_that("trs, potrs, syrk and trmv agree with dense algebra") {
    arma::mat Q = {{4.0, 1.0, 0.5}, {1.0, 3.0, 0.2}, {0.5, 0.2, 2.0}};
    arma::mat L = arma::chol(Q, "lower");
    arma::mat b(3, 1);
    b(0, 0) = 1.0;
    b(1, 0) = 2.0;
    b(2, 0) = 3.0;
    arma::mat x = b;
    // The solution replaces the right-hand side, which is why x starts as a copy and b stays
    // available for the residual.
    trs(false, true, L, x);  // L' x = b
    expect_true(arma::norm(L.t() * x - b) < 1e-13);

    arma::mat U = arma::chol(Q);
    arma::mat B = b;
    // Takes the Cholesky factor but solves the full system in Q, doing both triangular solves; the
    // residual is therefore formed with Q and not with U.
    potrs(true, U, B);
    expect_true(arma::norm(Q * B - b) < 1e-13);

    arma::mat A = {{1.0, 2.0}, {3.0, 4.0}, {5.0, 6.0}};
    arma::mat C(2, 2);
    // A marker value. Only the upper triangle is to be written, so the entry below the diagonal
    // must still be -7, and with a factor of 0.0 on the old C the marker must not leak into the
    // entries 35, 44 and 56.
    C.fill(-7.0);
    syrk(true, true, 1.0, A, 0.0, C);
    const arma::mat AtA = A.t() * A;
    expect_true(C(1, 0) == -7.0);
    expect_true(std::fabs(C(0, 0) - AtA(0, 0)) < 1e-13);
    expect_true(std::fabs(C(0, 1) - AtA(0, 1)) < 1e-13);
    expect_true(std::fabs(C(1, 1) - AtA(1, 1)) < 1e-13);

    arma::vec v = {1.0, -1.0, 2.0};
    // Must be computed before trmv, which overwrites v with the product.
    arma::vec expected = U.t() * v;
    trmv(true, true, U, v);
    expect_true(arma::norm(v - expected) < 1e-13);

    arma::mat wrong(2, 1, arma::fill::ones);
    expect_error_as(trs(false, true, L, wrong), std::domain_error);
    expect_error_as(potrs(true, U, wrong), std::domain_error);
    arma::mat notSquare(2, 3);
    expect_error_as(syrk(true, true, 1.0, A, 0.0, notSquare), std::domain_error);
  }

  test_that("backsolve uses the leading rows and reports zero diagonals") {
    arma::mat r = {{2.0, 1.0, 1.0}, {0.0, 3.0, 1.0}, {0.0, 0.0, 4.0}};
    // Two rows more than the order of r: only the first three take part, and the result has three
    // rows, not five.
    arma::mat x(5, 2);
    for (arma::uword i = 0; i < x.n_elem; ++i) x[i] = i + 1.0;
    const arma::mat s = backsolve(r, x, true, true);
    expect_true((s.n_rows == 3 && s.n_cols == 2));
    expect_true(arma::norm(r.t() * s - x.rows(0, 2)) < 1e-13);

    arma::mat singular = r;
    // Zero-based position 1 here, but the message counts from one as R does, hence the [2].
    singular(1, 1) = 0.0;
    bool threw = false;
    try {
      backsolve(singular, x, true, true);
    } catch (const std::exception& e) {
      threw = std::string(e.what()) ==
              "singular matrix in 'backsolve'. First zero in diagonal [2]";
    }
    expect_true(threw);
    arma::mat fewRows(2, 2, arma::fill::ones);
    expect_error(backsolve(r, fewRows, true, true));
    // With order 0 and no right-hand sides there is nothing to solve, so the null pointers must
    // not be read and the status is 0.
    expect_true(bakslv(nullptr, 1, 0, nullptr, 1, 0, nullptr, true, true) == 0);
  }
}

context("Random draws") {
  test_that("unif continues R's stream and brackets nest") {
    Rcpp::Function setSeed("set.seed");
    Rcpp::Function runif("runif");
    const Rcpp::NumericVector expected = drawsAfterSeed("runif", 1, 3);
    // No bracket is open here, so each call stands alone. That u2 is the second number and not the
    // first again shows that the advance made by one call reaches the next.
    const double u1 = unif();
    const double u2 = unif();
    expect_true(u1 == expected[0]);
    expect_true(u2 == expected[1]);

    setSeed(1);
    {
      RngBracket chain;
      expect_true(rngDepth() == 1);
      const double direct = unif_rand();
      // Inside an open bracket, unif has to carry on from the direct draw. Reloading the stored
      // state at this point would repeat expected[0].
      const double nested = unif();
      expect_true(direct == expected[0]);
      expect_true(nested == expected[1]);
    }
    expect_true(rngDepth() == 0);
    // The outer bracket stored the state: R continues with the third number.
    const Rcpp::NumericVector next = runif(1);
    expect_true(next[0] == expected[2]);
  }

  test_that("an exception unwinding through a bracket resets the depth") {
    try {
      RngBracket outer;
      RngBracket inner;
      // Unwinding destroys both brackets before the handler runs, so the depth is back at zero
      // without any cleanup in the handler.
      throw std::runtime_error("boom");
    } catch (const std::runtime_error&) {
    }
    expect_true(rngDepth() == 0);
  }

  test_that("discreteUniform maps u to the range and rejects empty ranges") {
    const Rcpp::NumericVector us = drawsAfterSeed("runif", 42, 200);
    bool allMatch = true;
    for (int i = 0; i < 200; ++i) {
      const int j = discreteUniform<int>(0, 3);
      // The upper bound is excluded, so 0, 1 and 2 each get a third of the unit interval, and a
      // boundary belongs to the lower value. For example, u = 0.5 gives 1. Each call uses one
      // uniform, which keeps us[i] in step with the loop.
      const int expected = us[i] <= 1.0 / 3 ? 0 : (us[i] <= 2.0 / 3 ? 1 : 2);
      allMatch = allMatch && (j == expected);
    }
    expect_true(allMatch);
    expect_true(discreteUniform<int>(0, 1) == 0);
    bool threw = false;
    try {
      discreteUniform<int>(3, 2);
    } catch (const std::exception& e) {
      threw = std::string(e.what()) ==
              "\nlower = 3 >= 2 = upper in discreteUniform call\n";
    }
    expect_true(threw);
    expect_error(discreteUniform<int>(2, 2));
  }

  test_that("discreteIndex counts the steps below u as the step-by-step loop does") {
    // The loop that defines the mapping, one i at a time.
    auto byLoop = [](double u, int lower, int upper) {
      // The bounds are converted before subtracting, so a wide range cannot overflow the integer
      // type.
      const double step = 1.0 / (static_cast<double>(upper) - static_cast<double>(lower));
      int result = lower;
      double i = 1.0;
      // For lower = 0 and upper = 3, u = 0.5 passes 1/3 but not 2/3 and gives 1. A negative or NaN
      // u passes no step and stays at lower. There is no cap at upper: u = 1.5 passes four steps
      // and gives 4, which discreteIndex has to reproduce.
      while (u > i * step) {
        ++result;
        i += 1.0;
      }
      return result;
    };
    const Rcpp::NumericVector us = drawsAfterSeed("runif", 9, 2000);
    bool allMatch = true;
    // In double arithmetic 49 * (1.0 / 49) falls just below 1, so a formula such as floor(u * n)
    // can disagree with the loop's rounded products near a boundary.
    for (int n : {1, 2, 3, 7, 10, 49, 1000, 4097, 100003}) {
      for (int lower : {0, 5}) {
        const int upper = lower + n;
        std::vector<double> cases(us.begin(), us.end());
        // Every boundary k / n, and the doubles next to it.
        const double step = 1.0 / n;
        // The cap matters for n = 100003: the reference loop takes about u * n steps, so testing
        // every boundary would take time quadratic in n.
        for (int k = 0; k <= n && k <= 5000; ++k) {
          const double b = k * step;
          cases.push_back(b);
          cases.push_back(std::nextafter(b, 0.0));
          cases.push_back(std::nextafter(b, 2.0));
        }
        for (double u : {1e-300, 0.5, 1.0, std::nextafter(1.0, 0.0), 1.5, -0.5}) {
          cases.push_back(u);
        }
        for (double u : cases) {
          allMatch = allMatch && discreteIndex<int>(u, lower, upper) == byLoop(u, lower, upper);
        }
        allMatch = allMatch && discreteIndex<int>(R_NaN, lower, upper) == lower;
      }
    }
    expect_true(allMatch);
  }

  test_that("drawNormalVector solves with the precision factor") {
    const Rcpp::NumericVector z = drawsAfterSeed("rnorm", 7, 2);
    const arma::vec mean = {1.0, -1.0};
    // With a diagonal factor the solve is a division by the diagonal, so the draws are the mean
    // plus z[0] / 2 and z[1] / 4. The factor belongs to the precision, so larger entries mean less
    // spread.
    const arma::mat L = {{2.0, 0.0}, {0.0, 4.0}};
    const arma::vec draw = drawNormalVector(mean, L);
    expect_true(std::fabs(draw[0] - (1.0 + z[0] / 2.0)) < 1e-15);
    expect_true(std::fabs(draw[1] - (-1.0 + z[1] / 4.0)) < 1e-15);
    const arma::mat wrong(3, 3, arma::fill::eye);
    expect_error_as(drawNormalVector(mean, wrong), std::domain_error);
  }
}

context("Progress bar") {
  test_that("segment counts follow the loop length") {
    const StatusBar b7(false, 20, 5, 7);
    expect_true((b7.barLength == 7 && b7.stepsPerMark == 1));
    // 45 / 20 is cut to 2 steps per mark. The loop of 7 above is shorter than the bar, so the bar
    // shrinks to 7 segments with one step each.
    const StatusBar b45(false, 20, 5, 45);
    expect_true((b45.barLength == 20 && b45.stepsPerMark == 2));
    const StatusBar b0(false, 20, 5, 0);
    expect_true((b0.barLength == 0 && b0.stepsPerMark == 0));
    b0.showProgress(1);  // must neither fail nor mark
  }
}

context("Piecewise Chebyshev tables") {
  test_that("a smooth function is reproduced within the tolerance") {
    const auto f = [](double x) { return std::log1p(x * x) + std::sin(3.0 * x); };
    const ChebyshevTable table(f, 0.0, 10.0, 1e-13, 0.0);
    expect_true(table.nUnfitted() == 0);
    expect_true(table.nPieces() > 1);
    double worst = 0.0;
    bool all = true;
    // The grid includes both 0 and 10, so the ends of the interval must be answered too. Points
    // just outside and NaN are refused below.
    for (int i = 0; i <= 4000; ++i) {
      const double x = 10.0 * i / 4000.0;
      double v = 0.0;
      all = all && table.at(x, v);
      worst = std::max(worst, std::fabs(v - f(x)));
    }
    expect_true(all);
    expect_true(worst < 3e-13);
    double v = 0.0;
    expect_false(table.at(-1e-9, v));
    expect_false(table.at(10.0 + 1e-9, v));
    expect_false(table.at(std::numeric_limits<double>::quiet_NaN(), v));
  }

  test_that("a jump and a region without values are left to the function") {
    const double jumpAt = 1.0 / 3.0;
    const auto jump = [jumpAt](double x) { return std::exp(x) + (x < jumpAt ? 0.0 : 1e-6); };
    const auto hole = [](double x) {
      return x > 0.4 && x < 0.6 ? std::numeric_limits<double>::quiet_NaN() : std::cos(x);
    };
    const ChebyshevTable withJump(jump, 0.0, 1.0, 1e-13, 1e-15);
    const ChebyshevTable withHole(hole, 0.0, 1.0, 1e-13, 1e-15);
    expect_true(withJump.nUnfitted() > 0);
    expect_true(withHole.nUnfitted() > 0);
    bool jumpOk = true, holeOk = true;
    int jumpFitted = 0, holeFitted = 0;
    for (int i = 0; i <= 20000; ++i) {
      const double x = i / 20000.0;
      double v = 0.0;
      if (withJump.at(x, v)) {
        ++jumpFitted;
        // Where the table answers, it has to be right on both sides of the jump of 1e-6; a refusal
        // is accepted only within 1e-3 of it.
        jumpOk = jumpOk && std::fabs(v - jump(x)) < 4e-13;
      } else {
        jumpOk = jumpOk && std::fabs(x - jumpAt) < 1e-3;
      }
      if (withHole.at(x, v)) {
        ++holeFitted;
        // Inside the hole the function is NaN and this comparison is false, so a table that
        // answered there would fail the test.
        holeOk = holeOk && std::fabs(v - hole(x)) < 4e-13;
      } else {
        holeOk = holeOk && x > 0.39 && x < 0.61;
      }
    }
    expect_true(jumpOk);
    expect_true(holeOk);
    expect_true(jumpFitted > 19900);
    // Refusals allowed between 0.39 and 0.61 cover about 4400 of the 20001 points, so more than
    // 15000 must be answered.
    expect_true(holeFitted > 15000);
  }

  test_that("a function rougher than the tolerance costs a bounded table") {
    // Noise of 1e-6 from the bits of x, against a tolerance of 1e-12.
    const auto noisy = [](double x) {
      std::uint64_t bits = 0;
      std::memcpy(&bits, &x, sizeof bits);
      bits ^= bits >> 29;
      bits *= 0x9E3779B97F4A7C15ULL;
      // The shift leaves 24 bits, and dividing by 2^24 = 16777216 maps them to [0, 1). The noise
      // depends only on x, so repeated evaluations agree although neighbouring points do not.
      return x + 1e-6 * static_cast<double>(bits >> 40) / 16777216.0;
    };
    const ChebyshevTable table(noisy, 0.0, 1.0, 1e-12, 0.0);
    // Splitting pieces further cannot smooth this function, so refinement has to stop at a limit,
    // leaving more than half of the pieces unfitted.
    expect_true(table.nPieces() <= 4200);
    expect_true(table.nUnfitted() > table.nPieces() / 2);
  }

  test_that("a table is a function of what it is built from") {
    const auto f = [](double x) { return std::exp(-x) * std::cos(x) + x; };
    const ChebyshevTable a(f, 0.0, 27.0, 1e-12, 2e-15), b(f, 0.0, 27.0, 1e-12, 2e-15);
    expect_true(a.nPieces() == b.nPieces());
    bool same = true;
    for (int i = 0; i <= 1000; ++i) {
      double va = 0.0, vb = 0.0;
      const double x = 27.0 * i / 1000.0;
      // Compares the bytes, which is stricter than ==: even 0.0 and -0.0 would count as different.
      // Both tables must also answer at every grid point.
      same = same && a.at(x, va) && b.at(x, vb) && std::memcmp(&va, &vb, sizeof va) == 0;
    }
    expect_true(same);
  }
}
