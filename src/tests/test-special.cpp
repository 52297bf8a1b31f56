// Unit tests of the Gauss hypergeometric function internals and the hyper-g
// and hyper-g/n Bayes factor internals, against closed forms, R's own
// functions and R's integrate.
#include <RcppArmadillo.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "numerics/hyp2f1.h"
#include "numerics/hyperg_bf.h"

#include <testthat.h>

using namespace quillmoor;

namespace {

const double ETHRESH = 1e-12;

double relErr(double actual, double expected) {
  return std::fabs(actual / expected - 1.0);
}

// Evaluates R code in a fresh environment (child of base) holding `bindings`.
SEXP evalR(const std::string& code, Rcpp::Environment env) {
  Rcpp::Function parse("parse");
  Rcpp::Function eval("eval");
  return eval(parse(Rcpp::Named("text") = code), env);
}

Rcpp::Environment freshEnv() {
  return Rcpp::Environment::base_env().new_child(true);
}

// What a call printed on the console and which R warnings it raised, next to
// its value. The call runs from R inside capture.output and
// withCallingHandlers, so nothing leaks into the test report.
struct Observed {
  double value;
  std::vector<std::string> output;
  std::vector<std::string> warnings;
};

Observed observe(const std::function<double()>& call) {
  Rcpp::Environment env = freshEnv();
  // The wrapper takes one dummy argument (R calls f(0)).
  const std::function<double(double)> wrapped = [call](double) { return call(); };
  env.assign("f", Rcpp::InternalFunction(wrapped));
  Rcpp::List res = evalR(
      "warnings <- character(0)\n"
      "value <- NA_real_\n"
      "output <- utils::capture.output(value <- withCallingHandlers(f(0),\n"
      "  warning = function(w) {\n"
      "    warnings <<- c(warnings, conditionMessage(w))\n"
      "    invokeRestart('muffleWarning')\n"
      "  }))\n"
      "list(value = value, output = output, warnings = warnings)",
      env);
  Observed obs;
  obs.value = Rcpp::as<double>(res["value"]);
  obs.output = Rcpp::as<std::vector<std::string>>(res["output"]);
  obs.warnings = Rcpp::as<std::vector<std::string>>(res["warnings"]);
  return obs;
}

// log of the integral over g > 0 of (1 + g)^((n-1-p)/2)
// (1 + (1-R2) g)^(-(n-1)/2) (a-2)/2 (1 + g)^(-a/2), a = 4, by R's integrate
// over t = log g with the integrand scaled by its maximum.
double logHypergIntegral(int n, int p, double R2) {
  Rcpp::Environment env = freshEnv();
  env.assign("n", n);
  env.assign("p", p);
  env.assign("R2", R2);
  return Rcpp::as<double>(evalR(
      "log1pexp <- function(z) ifelse(z > 0, z + log1p(exp(-z)), log1p(exp(z)))\n"
      "lf <- function(t) (n - 1 - p) / 2 * log1pexp(t) -\n"
      "  (n - 1) / 2 * log1pexp(t + log1p(-R2)) - 2 * log1pexp(t) + t\n"
      "top <- stats::optimize(lf, c(-50, 60), maximum = TRUE, tol = 1e-12)\n"
      "f <- function(t) exp(lf(t) - top$objective)\n"
      "cuts <- c(-Inf, top$maximum + c(-5, 0, 5), Inf)\n"
      "total <- 0\n"
      "for (i in 1:4) total <- total + stats::integrate(f, cuts[i], cuts[i + 1],\n"
      "  rel.tol = 1e-12, subdivisions = 1000L)$value\n"
      "log(total) + top$objective",
      env));
}

// The remainder of Stirling's leading term for log Gamma(z).
double stirlingRemainder(double z) {
  return std::lgamma(z) -
         ((z - 0.5) * std::log(z) - z + 0.5 * std::log(2.0 * M_PI));
}

struct Cubic {
  double a, b, c;              // x^3 + a x^2 + b x + c
  double expectedRoot;         // the root posroot must write
  double expectedCount;        // number of non-negative roots
};

// Cubic with the three given roots.
Cubic fromRoots(double r1, double r2, double r3, double root, double count) {
  return Cubic{-(r1 + r2 + r3), r1 * r2 + r1 * r3 + r2 * r3, -(r1 * r2 * r3),
               root, count};
}

}  // namespace

context("Root finder for cubics (posroot)") {
  test_that("cubics with known roots give the last non-negative root and the count") {
    // Three real roots are visited smallest, largest, middle, so the root
    // written is the middle one whenever it is non-negative.
    const std::vector<Cubic> cases = {
        // one real root: (x - 2)(x^2 + 1) and (x + 3)(x^2 + x + 1); a negative
        // single root is written all the same, with count 0
        {-2.0, 1.0, -2.0, 2.0, 1.0},
        {4.0, 4.0, 3.0, -3.0, 0.0},
        // three real roots, none non-negative: root stays 0
        fromRoots(-1.0, -2.0, -3.0, 0.0, 0.0),
        // three real roots, one non-negative
        fromRoots(2.0, -1.0, -3.0, 2.0, 1.0),
        // two non-negative: the middle root 1 is visited last
        fromRoots(1.0, 4.0, -2.0, 1.0, 2.0),
        // three non-negative: the middle root 2
        fromRoots(1.0, 2.0, 3.0, 2.0, 3.0),
        // roots of very different sizes, as in the Bayes-factor cubic
        fromRoots(1000.0, -0.5, -2000.0, 1000.0, 1.0),
        fromRoots(0.25, 1e4, -3.0, 0.25, 2.0)};
    for (const Cubic& cs : cases) {
      double root = -99.0, count = -99.0;
      posroot(cs.a, cs.b, cs.c, root, count);
      expect_true(count == cs.expectedCount);
      // The trigonometric formulas are accurate relative to the largest root
      // (the small root of the last case comes out 3e-10 off).
      const double scale = std::fmax(1.0, std::fmax(std::fabs(cs.a), std::cbrt(std::fabs(cs.c))));
      expect_true(std::fabs(root - cs.expectedRoot) < 1e-12 * scale);
    }
  }

  test_that("a double root has a zero discriminant and takes the one-root branch") {
    // (x - 1)^2 (x + 2) = x^3 - 3x + 2: Q = R = 1 exactly, so D = 0 and the
    // single-root formula gives the simple root -2, count 0.
    double root = 0.0, count = -1.0;
    posroot(0.0, -3.0, 2.0, root, count);
    expect_true((count == 0.0 && std::fabs(root + 2.0) < 1e-14));
  }
}

context("Hyper-g/n Laplace approximation internals") {
  test_that("info_null_HG is the second derivative of lik_null_HG in log g") {
    struct Point { double g, R2; int n, k; double alpha; };
    const std::vector<Point> points = {{3.0, 0.5, 50, 3, 4.0},
                                       {0.2, 0.1, 30, 1, 4.0},
                                       {250.0, 0.95, 200, 5, 3.0},
                                       {12.0, 0.0, 10, 2, 4.0}};
    const double h = 1e-3;
    for (const Point& pt : points) {
      for (int gpower = 0; gpower <= 1; ++gpower) {
        const double tau = std::log(pt.g);
        auto L = [&](double t) {
          return lik_null_HG(std::exp(t), pt.R2, pt.n, pt.k, pt.alpha, gpower);
        };
        const double second = (L(tau + h) - 2.0 * L(tau) + L(tau - h)) / (h * h);
        const double J = info_null_HG(pt.g, pt.R2, pt.n, pt.k, pt.alpha);
        expect_true(std::fabs(second - J) < 1e-5 * (1.0 + std::fabs(J)));
      }
      // lik_null_HG is the log of its defining product, evaluated directly.
      const double direct =
          std::log(std::pow(1.0 + pt.g, (pt.n - 1.0 - pt.k) / 2.0) *
                   std::pow(1.0 + (1.0 - pt.R2) * pt.g, -(pt.n - 1.0) / 2.0) *
                   (pt.alpha - 2.0) / (2.0 * pt.n) *
                   std::pow(1.0 + pt.g / pt.n, -pt.alpha / 2.0) * pt.g);
      const double lik = lik_null_HG(pt.g, pt.R2, pt.n, pt.k, pt.alpha, 1);
      expect_true(std::fabs(lik - direct) < 1e-12 * (1.0 + std::fabs(direct)));
    }
  }

  test_that("LogBF_Hg_null is the Laplace approximation at the stationary point") {
    // The stationary point in tau = log g is found here by bisection on the
    // derivative of the log integrand, derived from its definition:
    // 0.5 ((n-1-k) g/(1+g) - (n-1) w g/(1+w g) + 2 - alpha g/(n+g)), w = 1 - R2
    // (positive left of the mode, negative right of it). The Laplace value
    // L + log(2 pi)/2 - log(-L'')/2 is then formed with a numerical L''.
    struct Case { double R2; int n, d; };
    const std::vector<Case> cases = {{0.5, 50, 4},  {0.2, 30, 3},
                                     {0.05, 120, 2}, {0.9, 1000, 6},
                                     {0.999, 99, 4}, {0.0, 40, 3}};
    for (const Case& cs : cases) {
      const int k = cs.d - 1;
      const double w = 1.0 - cs.R2;
      auto slope = [&](double t) {
        const double g = std::exp(t);
        return 0.5 * ((cs.n - 1.0 - k) * g / (1.0 + g) -
                      (cs.n - 1.0) * w * g / (1.0 + w * g) + 2.0 -
                      4.0 * g / (cs.n + g));
      };
      double lo = -40.0, hi = 40.0;
      expect_true((slope(lo) > 0.0 && slope(hi) < 0.0));
      for (int i = 0; i < 200; ++i) {
        const double mid = 0.5 * (lo + hi);
        if (slope(mid) > 0.0) lo = mid; else hi = mid;
      }
      const double tau = 0.5 * (lo + hi);
      auto L = [&](double t) {
        return lik_null_HG(std::exp(t), cs.R2, cs.n, k, 4.0, 1);
      };
      const double h = 1e-3;
      const double second = (L(tau + h) - 2.0 * L(tau) + L(tau - h)) / (h * h);
      const double laplace =
          L(tau) + 0.5 * std::log(2.0 * M_PI) - 0.5 * std::log(-second);
      expect_true(std::fabs(LogBF_Hg_null(cs.R2, cs.n, cs.d, 4.0, 1) - laplace) < 1e-6);
    }
  }

  test_that("published example values of LogBF_Hg_null") {
    expect_true(std::fabs(LogBF_Hg_null(0.5, 50, 4, 4.0, 1) - 10.4505) < 5e-5);
    expect_true(std::fabs(LogBF_Hg_null(0.2, 30, 3, 4.0, 1) - (-0.0503)) < 5e-5);
  }

  test_that("the intercept-only model gets 0 whenever the cubic has one non-negative root") {
    const std::vector<double> R2s = {0.0, 0.01, 0.3, 0.8, 0.99};
    const std::vector<int> ns = {3, 10, 99, 100, 5000};
    for (double R2 : R2s) {
      for (int n : ns) {
        const Observed obs = observe([=] { return LogBF_Hg_null(R2, n, 1, 4.0, 1); });
        expect_true((obs.value == 0.0 && obs.warnings.empty()));
      }
    }
  }

  test_that("a failed root search warns and gives NaN, also for the intercept-only model") {
    // R2 = 3 (w = -2): no non-negative root; R2 = 1.01, n = 6, d = 8: two.
    const Observed none = observe([] { return LogBF_Hg_null(3.0, 6, 1, 4.0, 1); });
    expect_true(std::isnan(none.value));
    expect_true((none.warnings.size() == 1 &&
                 none.warnings[0] == "\n No positive roots\n"));
    const Observed two = observe([] { return LogBF_Hg_null(1.01, 6, 8, 4.0, 1); });
    expect_true(std::isnan(two.value));
    expect_true((two.warnings.size() == 1 &&
                 two.warnings[0] == "\n More than one positive root\n"));
  }
}

context("Hyper-g Bayes factor and the log 2F1 fallback") {
  test_that("log_hyp2f1 of a finite 2F1 is its log, without a warning") {
    const Observed obs = observe([] { return log_hyp2f1(24.5, 1.0, 3.5, 0.5); });
    expect_true(obs.warnings.empty());
    expect_true(obs.output.empty());
    expect_true(std::fabs(obs.value - std::log(hyp2f1(24.5, 1.0, 3.5, 0.5))) < 1e-15);
  }

  test_that("log_hyp2f1 of a divergent 2F1 warns and returns the Laplace value") {
    // 2F1(1, 1; 3; 2) diverges; the Laplace value is NaN (negative
    // discriminant).
    const Observed obs = observe([] { return log_hyp2f1(1.0, 1.0, 3.0, 2.0); });
    expect_true(std::isnan(obs.value));
    expect_true(std::isnan(log_hyp2f1_laplace(1.0, 1.0, 3.0, 2.0)));
    expect_true((obs.warnings.size() == 1 &&
                 obs.warnings[0] ==
                     "Using the Laplace approximation for call hyp2f1(1.000000, "
                     "1.000000, 3.000000, 2.000000) because result was infinite"));
    expect_true((obs.output.size() == 2 && obs.output[0].empty() &&
                 obs.output[1] == "hyp2f1 overflow error"));
  }

  test_that("logBFhyperg matches the integral over g of its definition") {
    // 9.4564 is the published value of logBFhyperg(50, 3, 0.5).
    expect_true(std::fabs(logBFhyperg(50, 3, 0.5) - 9.4564) < 5e-5);
    struct Case { int n, p; double R2; };
    const std::vector<Case> cases = {{50, 3, 0.5}, {12, 1, 0.3}, {200, 4, 0.9},
                                     {30, 2, 0.02}};
    for (const Case& cs : cases) {
      expect_true(std::fabs(logBFhyperg(cs.n, cs.p, cs.R2) -
                            logHypergIntegral(cs.n, cs.p, cs.R2)) < 1e-9);
    }
    // p = 0 and R2 = 0: 2F1(., 1; 2; 0) = 1 and log 2 - log 2.
    expect_true(logBFhyperg(20, 0, 0.0) == 0.0);
  }

  test_that("an overflowing 2F1 falls back to the Laplace value, close to the integral") {
    // 2F1(2499.5, 1; (p+4)/2; 0.99) is near 1e5000 (the digamma expansion
    // overflows to Inf without a console report). For large n the Euler
    // integrand of 2F1((n-1)/2, 1; (p+4)/2; R2), in v = log(t/(1-t)), tends to
    // the log-gamma shape exp(z v - e^v) with z = c - b = (p+2)/2, whose
    // Laplace approximation is Stirling's leading term; so the fallback falls
    // short of the exact log Bayes factor by the Stirling remainder of
    // log Gamma(z) (0.0548 for p = 1, 0.0237 for p = 5), up to O(1/n).
    for (int p : {1, 3, 5}) {
      const Observed obs = observe([=] { return logBFhyperg(5000, p, 0.99); });
      char expected[256];
      std::snprintf(expected, sizeof(expected),
                    "Using the Laplace approximation for call hyp2f1(%f, %f, "
                    "%f, %f) because result was infinite",
                    2499.5, 1.0, (4.0 + p) / 2.0, 0.99);
      expect_true((obs.warnings.size() == 1 && obs.warnings[0] == expected));
      const double exact = logHypergIntegral(5000, p, 0.99);
      expect_true(std::isfinite(obs.value));
      expect_true(std::fabs(obs.value - exact) < 0.06);
      const double z = (p + 2.0) / 2.0;
      expect_true(std::fabs(obs.value - exact + stirlingRemainder(z)) < 1e-5);
      // and it is the Laplace value of 2F1 plus the prior's constant
      expect_true(std::fabs(obs.value -
                            (log_hyp2f1_laplace(2499.5, 1.0, (4.0 + p) / 2.0, 0.99) +
                             std::log(2.0) - std::log(2.0 + p))) < 1e-12);
    }
  }
}

context("Hyper-g/n Bayes factor dispatch (logBFhypergn)") {
  test_that("n <= 99 uses the package's R function, n >= 100 the Laplace value") {
    Rcpp::Environment ns = Rcpp::Environment::namespace_env("quillmoor");
    Rcpp::Function rFunction = ns["logBFhypergn"];
    const double fromR = Rcpp::as<double>(
        rFunction(Rcpp::Named("n") = Rcpp::IntegerVector::create(99),
                  Rcpp::Named("p") = Rcpp::IntegerVector::create(3),
                  Rcpp::Named("R2") = 0.4));
    const Observed at99 = observe([] { return logBFhypergn(99, 3, 0.4); });
    expect_true((at99.value == fromR && at99.warnings.empty()));
    // The two differ, so equality above says which one was used.
    expect_true(std::fabs(fromR - LogBF_Hg_null(0.4, 99, 4, 4.0, 1)) > 1e-4);
    const Observed at100 = observe([] { return logBFhypergn(100, 3, 0.4); });
    expect_true((at100.value == LogBF_Hg_null(0.4, 100, 4, 4.0, 1) &&
                 at100.warnings.empty()));
  }

  test_that("an NA from the R function falls back to the Laplace value silently") {
    // The R function gives NA for R2 outside [0, 1]; the Laplace value is
    // finite for R2 = -0.1.
    const Observed obs = observe([] { return logBFhypergn(50, 3, -0.1); });
    const double laplace = LogBF_Hg_null(-0.1, 50, 4, 4.0, 1);
    expect_true(std::isfinite(laplace));
    expect_true((obs.value == laplace && obs.warnings.empty()));
  }
}

context("Gauss hypergeometric function internals") {
  test_that("the power series stops after 10001 terms with loss 1") {
    // 2F1(1, 1; 2; x) = sum_j x^j / (j + 1); at x = 0.9999 the terms are
    // still far above the stopping rule at j = 10001.
    double loss = 0.0;
    const double x = 0.9999;
    const double partial = hyp2f1_series(1.0, 1.0, 2.0, x, loss);
    double direct = 0.0;
    for (int j = 0; j <= 10001; ++j) direct += std::pow(x, j) / (j + 1.0);
    expect_true(loss == 1.0);
    expect_true(relErr(partial, direct) < 1e-12);
    expect_true(relErr(partial, -std::log1p(-x) / x) > 1e-3);
  }

  test_that("the power series with c = 0 returns the largest double") {
    double loss = 0.0;
    expect_true(hyp2f1_series(1.0, 1.0, 0.0, 0.5, loss) == 1.7976931348623157e308);
    expect_true(loss == 1.0);
  }

  test_that("the error estimate decides the branch for x > 0.9") {
    double loss = 0.0;
    // Non-integer c - a - b, x = 0.92: the direct series is accepted.
    hyp2f1_series(0.7, 1.3, 2.9, 0.92, loss);
    expect_true(loss < ETHRESH);
    // x = 0.999: the series needs more than 10001 terms, so the connection
    // formula is used, and its estimate is accepted by hyp2f1.
    const std::vector<std::vector<double>> connection = {
        {0.7, 1.3, 3.5, 0.999}, {2.2, 2.0, 2.7, 0.999}, {0.5, 0.5, 0.7, 0.999},
        {0.5, 0.5, 1.5, 0.999}};
    for (const auto& z : connection) {
      hyp2f1_series(z[0], z[1], z[2], z[3], loss);
      expect_true(loss >= ETHRESH);
      hyp2f1_transformed(z[0], z[1], z[2], z[3], loss);
      expect_true(loss < ETHRESH);
    }
    // Integer c - a - b: the digamma expansion, whose estimate is 0.
    hyp2f1_transformed(49.5, 1.0, 3.5, 0.95, loss);
    expect_true(loss == 0.0);
  }

  test_that("a first attempt with lost precision is replaced by the recurrence on c") {
    // 2F1(40, 1.5; 4; -0.5): c - a - b = -37.5 < 0 and the alternating series
    // loses about 1e-7; the R tests check the value against Euler's integral.
    double loss = 0.0;
    const double first = hyp2f1_transformed(40.0, 1.5, 4.0, -0.5, loss);
    expect_true(loss > ETHRESH);
    const Observed obs = observe([] { return hyp2f1(40.0, 1.5, 4.0, -0.5); });
    expect_true(obs.output.empty());
    expect_true(relErr(first, obs.value) > 1e-9);
  }

  test_that("the Laplace approximation at x = 0 is Stirling's approximation of the beta function") {
    // 2F1(a, b; c; 0) = 1 and at x = 0 the integrand t^b (1-t)^(c-b) in
    // v = log(t/(1-t)) is a beta shape; its Laplace value is the Stirling
    // approximation of B(b, c - b), so log_psi_laplace is lbeta minus the
    // Stirling remainders.
    for (double b : {1.0, 2.5, 7.0}) {
      for (double cb : {1.5, 4.0}) {
        const double c = b + cb;
        const double expected = std::lgamma(b) + std::lgamma(cb) - std::lgamma(c) -
                                stirlingRemainder(b) - stirlingRemainder(cb) +
                                stirlingRemainder(c);
        expect_true(std::fabs(log_psi_laplace(3.0, b, c, 0.0) - expected) < 1e-12);
        expect_true(std::fabs(log_hyp2f1_laplace(3.0, b, c, 0.0) -
                              (expected - (std::lgamma(b) + std::lgamma(cb) - std::lgamma(c)))) < 1e-12);
      }
    }
  }
}
