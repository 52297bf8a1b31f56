// Piecewise Chebyshev interpolants fitted by halving.
#include "numerics/chebyshev_table.h"

#include <algorithm>
#include <cmath>

namespace quillmoor {

namespace {

// Halvings below the whole interval before a rough piece is given up, and
// before a piece where the function is not a number is. A table stops
// halving once it has MAX_PIECES pieces, so that a function noisier than the
// tolerance everywhere costs a bounded table, not an endless one.
const int MAX_DEPTH = 48;
const int MAX_DEPTH_NOT_FINITE = 10;
const std::size_t MAX_PIECES = 4096;

// Points of the local variable u in [-1, 1], none of them a node, where a
// piece's interpolant is compared with the function.
const double CHECK_POINTS[] = {-0.77, -0.5, 0.13, 0.5, 0.91};

const double PI = 3.141592653589793238462643383;

}  // namespace

ChebyshevTable::ChebyshevTable(const std::function<double(double)>& f, double lo,
                               double hi, double absTol, double relTol)
    : lo_(lo), hi_(hi), absTol_(absTol), relTol_(relTol) {
  starts_.push_back(lo);
  fit(f, lo, hi, 0);
}

std::size_t ChebyshevTable::nUnfitted() const {
  return static_cast<std::size_t>(std::count(fitted_.begin(), fitted_.end(), 0));
}

std::size_t ChebyshevTable::pieceOf(double x) const {
  // The last piece whose start is at most x.
  const auto it = std::upper_bound(starts_.begin() + 1, starts_.end() - 1, x);
  return static_cast<std::size_t>(it - starts_.begin()) - 1;
}

void ChebyshevTable::fit(const std::function<double(double)>& f, double a, double b,
                         int depth) {
  const int N = DEGREE;
  const double mid = 0.5 * (a + b), half = 0.5 * (b - a);
  double values[DEGREE + 1];
  bool finite = true;
  double scale = 0.0;
  for (int j = 0; j <= N; ++j) {
    // Extreme points of T_N, from b down to a.
    values[j] = f(mid + half * std::cos(PI * j / N));
    if (!std::isfinite(values[j])) finite = false;
    scale = std::max(scale, std::fabs(values[j]));
  }
  double c[DEGREE + 1];
  bool passes = finite;
  if (passes) {
    // The coefficients of the interpolant through the extreme points.
    for (int k = 0; k <= N; ++k) {
      double s = 0.5 * (values[0] + (k % 2 == 0 ? values[N] : -values[N]));
      for (int j = 1; j < N; ++j) s += values[j] * std::cos(PI * j * k / N);
      c[k] = 2.0 * s / N;
    }
    c[0] *= 0.5;
    c[N] *= 0.5;
    const double tol = absTol_ + relTol_ * scale;
    passes = std::fabs(c[N - 1]) + std::fabs(c[N]) <= tol;
    for (double u : CHECK_POINTS) {
      if (!passes) break;
      double b1 = 0.0, b2 = 0.0;
      for (int j = N; j >= 1; --j) {
        const double b0 = c[j] + 2.0 * u * b1 - b2;
        b2 = b1;
        b1 = b0;
      }
      const double approx = c[0] + u * b1 - b2;
      const double exact = f(mid + half * u);
      passes = std::isfinite(exact) &&
               std::fabs(approx - exact) <= absTol_ + relTol_ * std::fabs(exact);
    }
  }
  const int maxDepth = finite ? MAX_DEPTH : MAX_DEPTH_NOT_FINITE;
  if (!passes && depth < maxDepth && mid > a && mid < b &&
      fitted_.size() + 2 * static_cast<std::size_t>(depth) < MAX_PIECES) {
    fit(f, a, mid, depth + 1);
    fit(f, mid, b, depth + 1);
    return;
  }
  starts_.push_back(b);
  inverseWidths_.push_back(1.0 / (b - a));
  for (int k = 0; k <= N; ++k) coefs_.push_back(passes ? c[k] : 0.0);
  fitted_.push_back(passes ? 1 : 0);
}

}  // namespace quillmoor
