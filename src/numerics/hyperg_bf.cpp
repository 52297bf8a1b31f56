// Hyper-g and hyper-g/n log Bayes factors.
#include "numerics/hyperg_bf.h"

#include <RcppArmadillo.h>
#include <Rmath.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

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

namespace {

// log(1 + exp(t)) without overflow.
double log1pExp(double t) {
  return t > 0.0 ? t + std::log1p(std::exp(-t)) : std::log1p(std::exp(t));
}

}  // namespace

// The integrand in t is unimodal, analytic in the strip |Im t| < pi, and its
// tails decay at least like exp(-|t - mode|). For such functions the
// trapezoidal rule on a uniform grid converges geometrically in the inverse
// step: with a step of at most half the peak's width (and at most 0.2) its
// error lies far below 1e-12 relative, and stopping where the integrand has
// fallen e^32 below its top leaves out less than that share of the mass. A
// coarse grid finds the peak, a fine one gives the integral: no adaptive
// integration per model.
double logBFhypergnRule(double n, double p, double R2) {
  const double NaN = std::numeric_limits<double>::quiet_NaN();
  if (!(n >= 2.0 && p >= 0.0 && R2 >= 0.0 && R2 < 1.0) || !std::isfinite(n) ||
      !std::isfinite(p)) {
    return NaN;
  }
  if (p == 0.0) return 0.0;
  const double a = 4.0;
  const double logW = std::log1p(-R2);
  const double logN = std::log(n);
  const double logConst = std::log((a - 2.0) / (2.0 * n));
  const auto logIntegrand = [&](double t) {
    return (n - 1.0 - p) / 2.0 * log1pExp(t) - (n - 1.0) / 2.0 * log1pExp(logW + t) +
           logConst - a / 2.0 * log1pExp(t - logN) + t;
  };
  // The peak lies where g is between e^-46 and e^25 n / (1 - R2).
  const double coarseStep = 1.0;
  const double from = -46.0;
  const double upto = logN - logW + 25.0;
  const long coarseCount = static_cast<long>((upto - from) / coarseStep) + 1;
  long best = -1;
  double bestValue = -std::numeric_limits<double>::infinity();
  std::vector<double> coarse(coarseCount);
  for (long i = 0; i < coarseCount; ++i) {
    coarse[i] = logIntegrand(from + coarseStep * i);
    if (coarse[i] > bestValue) {
      bestValue = coarse[i];
      best = i;
    }
  }
  if (best <= 0 || best >= coarseCount - 1 || !std::isfinite(bestValue)) return NaN;
  const double mode = from + coarseStep * best;
  // The width of the peak from the second difference at the coarse maximum.
  const double curvature =
      (coarse[best - 1] - 2.0 * coarse[best] + coarse[best + 1]) / (coarseStep * coarseStep);
  if (!std::isfinite(curvature) || curvature >= 0.0) return NaN;
  const double step = std::min(0.2, 1.0 / (2.0 * std::sqrt(-curvature)));
  // A peak this narrow (n in the billions) is left to the Laplace
  // approximation rather than to millions of points.
  if (!(40.0 / step <= 1e6)) return NaN;
  const long half = static_cast<long>(std::ceil(40.0 / step));
  // From the mode outwards on either side, until the integrand has fallen
  // e^32 below the largest value met; reaching 40 away first is a failure.
  std::vector<double> values;
  values.reserve(2 * half + 1);
  double top = logIntegrand(mode);
  values.push_back(top);
  for (int side = -1; side <= 1; side += 2) {
    long i = 1;
    for (; i <= half; ++i) {
      const double v = logIntegrand(mode + side * step * i);
      if (!std::isfinite(v)) return NaN;
      values.push_back(v);
      if (v > top) top = v;
      if (v < top - 32.0) break;
    }
    if (i > half) return NaN;
  }
  if (!std::isfinite(top)) return NaN;
  long double total = 0.0L;
  for (double v : values) total += std::exp(static_cast<long double>(v - top));
  return static_cast<double>(std::log(total * step)) + top;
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
