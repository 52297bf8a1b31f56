// Hyper-g and hyper-g/n log Bayes factors.
#include "numerics/hyperg_bf.h"

#include <RcppArmadillo.h>
#include <Rmath.h>

#include <cmath>

#include "boundary/convert.h"
#include "numerics/hyp2f1.h"

namespace quillmoor {

double logBFhyperg(int n, int p, double R2) {
  const double dn = n, dp = p;
  return log_hyp2f1((dn - 1.0) * 0.5, 1.0, (4.0 + dp) * 0.5, R2) +
         std::log(2.0) - std::log(2.0 + dp);
}

double logBFhypergn(int n, int p, double R2) {
  if (n <= 99) {
    Rcpp::Environment ns = Rcpp::Environment::namespace_env("quillmoor");
    // Only the namespace's own frame, forcing a promise.
    SEXP fun = Rf_findVarInFrame(ns, Rf_install("logBFhypergn"));
    if (fun == R_UnboundValue) {
      throw std::runtime_error(
          "logBFhypergn: no function logBFhypergn in the quillmoor namespace");
    }
    Rcpp::RObject binding(fun);
    if (TYPEOF(fun) == PROMSXP) {
      binding = Rcpp::Rcpp_fast_eval(fun, ns);  // eval forces the promise
    }
    if (!Rf_isFunction(binding)) {
      throw std::runtime_error(
          "logBFhypergn: the binding logBFhypergn is not a function");
    }
    Rcpp::Function f(static_cast<SEXP>(binding));
    const double value = Rcpp::as<double>(
        f(Rcpp::Named("n") = Rcpp::IntegerVector::create(n),
          Rcpp::Named("p") = Rcpp::IntegerVector::create(p),
          Rcpp::Named("R2") = Rcpp::NumericVector::create(R2)));
    if (!R_IsNA(value)) return value;
  }
  return LogBF_Hg_null(R2, n, p + 1, 4.0, 1);
}

void posroot(double a, double b, double c, double& root, double& count) {
  root = 0.0;
  count = 0.0;
  const double Q = (a * a - 3.0 * b) / 9.0;
  const double a3 = a * a * a;
  const double R = (a3 + a3 - 9.0 * a * b + 27.0 * c) / 54.0;
  const double D = R * R - Q * Q * Q;
  if (D >= 0.0) {
    const double s = std::sqrt(D);
    const double A = (R >= 0.0) ? -std::cbrt(R + s) : -std::cbrt(R - s);
    const double B = (A == 0.0) ? 0.0 : Q / A;
    const double x = A + B - a / 3.0;
    root = x;
    if (x >= 0.0) count = 1.0;
  } else {
    const double theta = std::acos(R / std::sqrt(Q * Q * Q));
    const double t = -2.0 * std::sqrt(Q);
    const double twoPi = 6.283185307179586;
    const double xs[3] = {t * std::cos(theta / 3.0) - a / 3.0,
                          t * std::cos((theta + twoPi) / 3.0) - a / 3.0,
                          t * std::cos((theta - twoPi) / 3.0) - a / 3.0};
    for (double x : xs) {
      if (x >= 0.0) {
        count += 1.0;
        root = x;
      }
    }
  }
}

double lik_null_HG(double g, double R2, int n, int k, double alpha,
                   int gpower) {
  const double dn = n, dk = k;
  return 0.5 * ((dn - 1.0 - dk) * std::log(1.0 + g) -
                (dn - 1.0) * std::log(1.0 + (1.0 - R2) * g) +
                2.0 * gpower * std::log(g) - alpha * std::log(1.0 + g / dn)) -
         std::log(dn) + std::log(alpha * 0.5 - 1.0);
}

double info_null_HG(double g, double R2, int n, int k, double alpha) {
  const double dn = n, dk = k;
  return 0.5 * ((dn - 1.0 - dk) * g / R_pow_di(1.0 + g, 2) -
                (dn - 1.0) * (1.0 - R2) * g / R_pow_di(1.0 + (1.0 - R2) * g, 2) -
                alpha * dn * g / R_pow_di(dn + g, 2));
}

double LogBF_Hg_null(double R2, int n, int d, double alpha, int gpower) {
  const double k = d - 1.0;
  const double w = 1.0 - R2;
  const double h = 2.0 * gpower;
  const double dn = n;
  const double m = -w * (alpha - h + k);
  const double A1 =
      -((((k - h) * w - (1.0 - w)) * dn + (1.0 - w)) + k + (alpha - h) * (w + 1.0)) /
      m;
  const double A2 =
      ((dn - 1.0) * (1.0 - w) * dn - k * dn - alpha + ((w + 1.0) * dn + 1.0) * h) /
      m;
  const double A3 = 2.0 * dn * gpower / m;

  double ghat = 0.0, count = 0.0;
  posroot(A1, A2, A3, ghat, count);
  if (count != 1.0) {
    rWarning(count == 0.0 ? "\n No positive roots\n"
                         : "\n More than one positive root\n");
    return R_NaN;
  }
  if (k == 0.0) return 0.0;
  const double L = lik_null_HG(ghat, R2, n, d - 1, alpha, gpower);
  const double J = info_null_HG(ghat, R2, n, d - 1, alpha);
  return (1.8378770664093453 - std::log(-J)) * 0.5 + L;
}

}  // namespace quillmoor
