// Entry points of the special functions: 2F1, its Laplace approximation and
// the hyper-g/n log marginal likelihood.
#include <RcppArmadillo.h>
#include <Rmath.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

#include "boundary/convert.h"
#include "boundary/guard.h"
#include "numerics/centring.h"
#include "numerics/hyp2f1.h"
#include "numerics/hyperg_bf.h"
#include "numerics/zeroin.h"
#include "normal/bayes_factor.h"

namespace {

typedef double (*SpecialFunction)(double, double, double, double);

// Reads a, b, c (as.real) and x (a double vector) from a .External pairlist
// whose first cell is the routine name, and maps f over x.
SEXP mapOverX(SEXP args, SpecialFunction f, const char* routine) {
  args = CDR(args);
  if (Rf_length(args) < 4) {
    throw std::invalid_argument(std::string(routine) +
                                ": needs four arguments a, b, c and x");
  }
  const double a = Rf_asReal(CAR(args));
  args = CDR(args);
  const double b = Rf_asReal(CAR(args));
  args = CDR(args);
  const double c = Rf_asReal(CAR(args));
  args = CDR(args);
  SEXP x = CAR(args);
  if (TYPEOF(x) != REALSXP) {
    throw std::invalid_argument(std::string(routine) +
                                ": x must be a double vector");
  }
  const R_xlen_t n = Rf_xlength(x);
  Rcpp::NumericVector result(n);
  const double* xs = REAL(x);
  for (R_xlen_t i = 0; i < n; ++i) result[i] = f(a, b, c, xs[i]);
  return result;
}

}  // namespace

extern "C" SEXP cpp_hyp2f1(SEXP args) {
  QM_ENTRY_BEGIN
  return mapOverX(args, &quillmoor::hyp2f1, "cpp_hyp2f1");
  QM_ENTRY_END
}

extern "C" SEXP cpp_log_hyp2f1_laplace(SEXP args) {
  QM_ENTRY_BEGIN
  return mapOverX(args, &quillmoor::log_hyp2f1_laplace,
                  "cpp_log_hyp2f1_laplace");
  QM_ENTRY_END
}

extern "C" SEXP cpp_logMargLikHypergn(SEXP nR, SEXP pR, SEXP SR, SEXP ER) {
  QM_ENTRY_BEGIN
  const int n = quillmoor::asInt(nR);
  const int p = quillmoor::asInt(pR);
  const double S = quillmoor::asDouble(SR);
  const double E = quillmoor::asDouble(ER);
  // p + 1 counts the intercept and must stay an int.
  if (p == std::numeric_limits<int>::max()) {
    throw std::invalid_argument("\"p\" must be below " +
                                std::to_string(std::numeric_limits<int>::max()));
  }
  const double R2 = 1.0 - E / S;
  const double c = (n - 1.0) * 0.5;
  const double value =
      quillmoor::LogBF_Hg_null(R2, n, p + 1, 4.0, 1) +
      ((-0.6931471805599453 - c * std::log(3.141592653589793 * S)) +
       Rf_lgammafn(c) - 0.5 * std::log(static_cast<double>(n)));
  return Rcpp::NumericVector::create(value);
  QM_ENTRY_END
}

// The hyper-g/n log Bayes factor by the fixed trapezoidal rule, for the R
// function logBFhypergn; NaN where the rule fails.
extern "C" SEXP cpp_logBFhypergnRule(SEXP nR, SEXP pR, SEXP R2R) {
  QM_ENTRY_BEGIN
  return Rcpp::NumericVector::create(quillmoor::logBFhypergnRule(
      quillmoor::asDouble(nR), quillmoor::asDouble(pR), quillmoor::asDouble(R2R)));
  QM_ENTRY_END
}

// Smoothing parameters rho for the spline degrees of freedom `targets` (the
// df minus the linear term) of a basis with eigenvalues `lambdas`: the
// solver the native evaluations use, so R and native code share one root.
extern "C" SEXP cpp_splineRho(SEXP lambdasR, SEXP targetsR) {
  QM_ENTRY_BEGIN
  if (TYPEOF(lambdasR) != REALSXP || TYPEOF(targetsR) != REALSXP) {
    throw std::invalid_argument("cpp_splineRho: lambdas and targets must be double vectors");
  }
  const Rcpp::NumericVector lambdas(lambdasR);
  const Rcpp::NumericVector targets(targetsR);
  Rcpp::NumericVector result(targets.size());
  for (R_xlen_t i = 0; i < targets.size(); ++i) {
    result[i] = quillmoor::getRho(lambdas.begin(), lambdas.size(), targets[i]);
  }
  return result;
  QM_ENTRY_END
}

// The centred linear design of a space: `columns` a list of double vectors
// of length n and double matrices of n rows, whose columns in order make
// the n x p design; `weights` NULL or n positive doubles. Returns the
// columns less their (weighted) means, the means in its attribute
// "centres" (an attribute rather than a list element, so that R can name
// the matrix without copying it), to the bits of colMeans() (colSums(x *
// weights) / sum(weights)) and the subtraction in R.
extern "C" SEXP cpp_centredDesign(SEXP columnsR, SEXP nR, SEXP weightsR) {
  QM_ENTRY_BEGIN
  if (TYPEOF(columnsR) != VECSXP) {
    throw std::invalid_argument("cpp_centredDesign: \"columns\" must be a list");
  }
  const int nInt = quillmoor::asInt(nR);
  if (nInt < 1) throw std::invalid_argument("cpp_centredDesign: \"n\" must be positive");
  const R_xlen_t n = nInt;
  const double* w = nullptr;
  if (weightsR != R_NilValue) {
    if (TYPEOF(weightsR) != REALSXP || Rf_xlength(weightsR) != n) {
      throw std::invalid_argument(
          "cpp_centredDesign: \"weights\" must be NULL or a double vector of length n");
    }
    w = REAL(weightsR);
  }
  const R_xlen_t blocks = Rf_xlength(columnsR);
  R_xlen_t p = 0;
  for (R_xlen_t b = 0; b < blocks; ++b) {
    SEXP block = VECTOR_ELT(columnsR, b);
    if (TYPEOF(block) != REALSXP) {
      throw std::invalid_argument("cpp_centredDesign: every column must be of type double");
    }
    if (Rf_isMatrix(block)) {
      if (Rf_nrows(block) != n) {
        throw std::invalid_argument("cpp_centredDesign: a matrix must have n rows");
      }
      p += Rf_ncols(block);
    } else {
      if (Rf_xlength(block) != n) {
        throw std::invalid_argument("cpp_centredDesign: a vector must have length n");
      }
      p += 1;
    }
    if (p > std::numeric_limits<int>::max()) {
      throw std::invalid_argument("cpp_centredDesign: the design has too many columns");
    }
  }
  Rcpp::NumericMatrix X(Rcpp::no_init(static_cast<int>(n), static_cast<int>(p)));
  Rcpp::NumericVector centres(p);
  const std::size_t rows = static_cast<std::size_t>(n);
  const double total = w != nullptr ? quillmoor::weightTotal(w, rows) : 0.0;
  double* out = X.begin();
  R_xlen_t k = 0;
  for (R_xlen_t b = 0; b < blocks; ++b) {
    SEXP block = VECTOR_ELT(columnsR, b);
    const R_xlen_t width = Rf_isMatrix(block) ? Rf_ncols(block) : 1;
    const double* x = REAL(block);
    for (R_xlen_t c = 0; c < width; ++c, ++k) {
      const double* col = x + c * n;
      centres[k] = quillmoor::columnCentre(col, rows, w, total);
      quillmoor::centreColumn(col, rows, centres[k], out + k * n);
    }
  }
  X.attr("centres") = centres;
  return X;
  QM_ENTRY_END
}

// The share of the variation left unexplained (1 - R2) below which a normal
// model's fit counts as exact and is evaluated there, for the R layer's
// note on exact fits.
extern "C" SEXP cpp_exactFitResidual() {
  QM_ENTRY_BEGIN
  return Rcpp::wrap(quillmoor::EXACT_FIT_RESIDUAL);
  QM_ENTRY_END
}

// The unnormalised log posterior density of z = log g of a normal model (the
// integrand of its Bayes factor) at each z, for one n, p and R2; exact fits
// at 1 - R2 = 1e-12 as in the Bayes factor.
extern "C" SEXP cpp_logZDensityNormal(SEXP zR, SEXP nR, SEXP pR, SEXP R2R, SEXP priorR) {
  QM_ENTRY_BEGIN
  if (TYPEOF(zR) != REALSXP) throw std::invalid_argument("\"z\" must be a double vector");
  const double n = quillmoor::asDouble(nR);
  const double p = quillmoor::asDouble(pR);
  const double R2 = quillmoor::asDouble(R2R);
  if (!(n >= 2.0 && n <= 1e12)) throw std::invalid_argument("\"n\" must lie in [2, 1e12]");
  if (!(p >= 0.0 && p <= n - 2.0)) throw std::invalid_argument("\"p\" must lie in [0, n - 2]");
  if (!(R2 >= 0.0 && R2 <= 1.0)) throw std::invalid_argument("\"R2\" must lie in [0, 1]");
  const quillmoor::GPriorScale scale =
      quillmoor::gPriorScaleNamed(quillmoor::asString(priorR), "\"prior\"");
  const double W = std::max(1.0 - R2, quillmoor::EXACT_FIT_RESIDUAL);
  const Rcpp::NumericVector z(zR);
  Rcpp::NumericVector result(z.size());
  for (R_xlen_t i = 0; i < z.size(); ++i) {
    result[i] = std::isnan(z[i]) ? z[i] : quillmoor::logBFIntegrand(z[i], n, p, W, scale);
  }
  return result;
  QM_ENTRY_END
}
