// Unit tests of the piecewise-linear density: grid construction, evaluation,
// failures and the inverse-cdf draws.
#include <RcppArmadillo.h>

#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "numerics/random.h"
#include "sampling/linear_approx_dens.h"

#include <testthat.h>

using namespace quillmoor;

namespace {

bool near(double a, double b, double tol = 1e-12) {
  return std::fabs(a - b) <= tol * (1.0 + std::fabs(b));
}

// The message of the exception thrown by constructing from (args, logDens),
// or "" when none is thrown.
std::string constructionError(const std::vector<double>& args,
                              const std::vector<double>& logDens) {
  try {
    LinApproxDens approx(args, logDens);
  } catch (const std::exception& e) {
    return e.what();
  }
  return "";
}

// Distribution function of the piecewise-linear density at x, integrated
// segment by segment from the grid (independent of gridCdf).
double cdfFromGrid(const LinApproxDens& approx, double x) {
  const auto& a = approx.getGridArgs();
  const auto& d = approx.getGridDens();
  double total = 0.0;
  for (std::size_t i = 1; i < a.size(); ++i) {
    if (x <= a[i - 1]) break;
    const double right = std::min(x, a[i]);
    const double width = a[i] - a[i - 1];
    if (width <= 0) continue;
    const double dRight = d[i - 1] + (right - a[i - 1]) / width * (d[i] - d[i - 1]);
    total += (right - a[i - 1]) * (d[i - 1] + dRight) * 0.5;
  }
  return total;
}

}  // namespace

context("LinApproxDens") {
  test_that("two points give the widened four-point grid") {
    LinApproxDens approx({1.0, 0.0}, {std::log(3.0), std::log(1.0)});
    const auto& a = approx.getGridArgs();
    const auto& d = approx.getGridDens();
    expect_true((a.size() == 4u));
    expect_true((near(a[0], -0.2) && a[1] == 0.0 && a[2] == 1.0 && near(a[3], 1.2)));
    // Trapezoid total: 0.2 * 1 / 2 + (1 + 3) / 2 + 0.2 * 3 / 2 = 2.4.
    expect_true((d[0] == 0.0 && d[3] == 0.0));
    expect_true((near(d[1], 1.0 / 2.4) && near(d[2], 3.0 / 2.4)));
    expect_true((approx.getGridCdf().front() == 0.0));
    expect_true((approx.getGridCdf().back() == 1.0));
    // On grid points no interpolation, linear in between, 0 outside.
    expect_true((approx.dens(0.0) == d[1]));
    expect_true((approx.dens(1.0) == d[2]));
    expect_true(near(approx.dens(0.5), 2.0 / 2.4));
    expect_true(near(approx.dens(-0.1), 0.5 / 2.4));
    expect_true((approx.dens(-0.3) == 0.0 && approx.dens(1.3) == 0.0));
    expect_true((approx.dens(-0.2) == 0.0 && approx.dens(1.2) == 0.0));
  }

  test_that("non-finite log densities are dropped") {
    const double inf = std::numeric_limits<double>::infinity();
    std::vector<double> args, logDens;
    for (int i = 0; i < 10; ++i) {
      args.push_back(i);
      logDens.push_back(i % 3 == 1 ? -inf : -0.5 * (i - 4.0) * (i - 4.0));
    }
    LinApproxDens approx(args, logDens);
    expect_true((approx.getGridArgs().size() == 9u));
    logDens[0] = std::nan("");
    logDens[9] = inf;
    LinApproxDens fewer(args, logDens);
    expect_true((fewer.getGridArgs().size() == 7u));
    // The range is that of the retained points, widened by 20 % each side.
    expect_true(near(fewer.getGridArgs().front(), 2.0 - 0.2 * 6.0));
  }

  test_that("unsorted input is sorted by argument") {
    LinApproxDens approx({2.0, 0.0, 1.0}, {0.0, 0.0, std::log(2.0)});
    const auto& a = approx.getGridArgs();
    for (std::size_t i = 1; i < a.size(); ++i) expect_true(a[i - 1] < a[i]);
    expect_true(near(approx.dens(1.0) / approx.dens(2.0), 2.0));
  }

  test_that("failures carry their messages") {
    const std::string notFinite = "LinApproxDens: not finite approximation detected";
    const double inf = std::numeric_limits<double>::infinity();
    expect_true((constructionError({1.0}, {0.0}) == notFinite));
    expect_true((constructionError({0.0, 1.0}, {-800.0, -900.0}) == notFinite));
    expect_true((constructionError({0.0, 1.0}, {710.0, 0.0}) == notFinite));
    expect_true(constructionError({0.0, 1.0}, {-inf, std::nan("")}) ==
                "LinApproxDens: no finite log density value");
    expect_true(constructionError({0.0, 1.0}, {0.0}) ==
                "LinApproxDens: arguments and log densities differ in length");
    expect_true((constructionError({0.0, 1.0}, {700.0, 0.0}) == ""));
  }

  test_that("a zero-width segment carries no probability") {
    LinApproxDens approx({0.0, 1.0, 1.0, 2.0}, {0.0, 0.0, std::log(4.0), 0.0});
    const auto& a = approx.getGridArgs();
    const auto& cdf = approx.getGridCdf();
    for (std::size_t i = 1; i < a.size(); ++i) {
      if (a[i] == a[i - 1]) expect_true(cdf[i] == cdf[i - 1]);
    }
  }

  test_that("draws invert the distribution function") {
    // Each draw uses one uniform: replay R's stream and check that the cdf
    // of the grid at each draw gives back its uniform.
    LinApproxDens approx({0.0, 0.5, 1.0, 3.0, 3.0001},
                         {0.0, std::log(3.0), std::log(1.5), std::log(1.5), -5.0});
    Rcpp::Function setSeed("set.seed");
    Rcpp::Function runif("runif");
    setSeed(42);
    const Rcpp::NumericVector u = runif(200);
    setSeed(42);
    double worst = 0.0;
    for (int i = 0; i < 200; ++i) {
      const double x = approx.sample();
      worst = std::max(worst, std::fabs(cdfFromGrid(approx, x) - u[i]));
    }
    expect_true((worst < 1e-12));
  }

  test_that("draws of a nearly constant segment are accurate") {
    // Slopes tiny against the density: the root must not lose its digits.
    LinApproxDens approx({0.0, 1.0, 2.0}, {0.0, 1e-13, 0.0});
    Rcpp::Function setSeed("set.seed");
    Rcpp::Function runif("runif");
    setSeed(7);
    const Rcpp::NumericVector u = runif(50);
    setSeed(7);
    double worst = 0.0;
    for (int i = 0; i < 50; ++i) {
      worst = std::max(worst, std::fabs(cdfFromGrid(approx, approx.sample()) - u[i]));
    }
    expect_true((worst < 1e-12));
  }
}
