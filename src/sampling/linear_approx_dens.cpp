// Piecewise-linear density approximation: construction, evaluation and
// inverse-cdf sampling.
#include "sampling/linear_approx_dens.h"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <stdexcept>

#include "numerics/random.h"

namespace quillmoor {

// Turns scattered log density values into a normalised piecewise-linear density and its
// distribution function. The constructor sorts the finite points, adds a zero-density point at
// each end, integrates by trapezoids and divides by the total. Evaluation interpolates on this
// grid and sampling inverts the distribution function on it, so both depend on the ascending order
// set up here.
LinApproxDens::LinApproxDens(const std::vector<double>& args,
                             const std::vector<double>& logDens)
    : nGrid(0) {
  if (args.size() != logDens.size()) {
    throw std::invalid_argument(
        "LinApproxDens: arguments and log densities differ in length");
  }
  std::vector<std::size_t> order(args.size());
  std::iota(order.begin(), order.end(), std::size_t(0));
  // Sorting positions instead of values keeps each log density paired with its argument.
  std::sort(order.begin(), order.end(), [&args](std::size_t a, std::size_t b) {
    return args[a] < args[b];
  });
  for (std::size_t i : order) {
    if (std::isfinite(logDens[i])) {
      gridArgs.push_back(args[i]);
      gridDens.push_back(std::exp(logDens[i]));
    }
  }
  if (gridArgs.empty()) {
    throw std::invalid_argument(
        "LinApproxDens: no finite log density value");
  }

  const double lo = gridArgs.front();
  const double hi = gridArgs.back();
  // Points from 1 to 6 give a margin of 1, so the grid runs from 0 to 7.
  const double margin = 0.2 * (hi - lo);
  gridArgs.push_front(lo - margin);
  gridArgs.push_back(hi + margin);
  gridDens.push_front(0.0);
  gridDens.push_back(0.0);

  nGrid = static_cast<std::uint32_t>(gridArgs.size());
  gridCdf.assign(nGrid, 0.0);
  for (std::uint32_t i = 1; i < nGrid; ++i) {
    gridCdf[i] = gridCdf[i - 1] + (gridArgs[i] - gridArgs[i - 1]) *
                                      (gridDens[i] + gridDens[i - 1]) * 0.5;
  }
  const double total = gridCdf[nGrid - 1];
  for (std::uint32_t i = 0; i < nGrid; ++i) {
    gridCdf[i] /= total;
    gridDens[i] /= total;
  }

  const double step = (gridArgs[nGrid - 1] - gridArgs[0]) / 399.0;
  double x = gridArgs[0];
  // A single point gives margin 0 and total 0; the division 0/0 then makes the densities NaN,
  // which this probe turns into an error.
  for (int k = 0; k < 400; ++k, x += step) {
    if (!std::isfinite(dens(x))) {
      throw std::domain_error(
          "LinApproxDens: not finite approximation detected");
    }
  }
}

double LinApproxDens::dens(double x) const {
  if (x < gridArgs[0]) return gridDens[0];
  if (x > gridArgs[nGrid - 1]) return gridDens[nGrid - 1];
  std::uint32_t lo = 0;
  std::uint32_t hi = nGrid - 1;
  while (lo < hi - 1) {
    const std::uint32_t mid = (lo + hi) / 2;
    if (x < gridArgs[mid]) {
      hi = mid;
    } else {
      lo = mid;
    }
  }
  // Answering grid points directly also avoids 0/0 when equal arguments make a segment zero wide.
  if (x == gridArgs[hi]) return gridDens[hi];
  if (x == gridArgs[lo]) return gridDens[lo];
  return gridDens[lo] + (x - gridArgs[lo]) / (gridArgs[hi] - gridArgs[lo]) *
                            (gridDens[hi] - gridDens[lo]);
}

double LinApproxDens::sample() const {
  const double u = unif();
  // With u = 0 the search below would stop at i = 0, and i - 1 would wrap around.
  if (u == 0.0) return gridArgs[0];
  if (u == 1.0) return gridArgs[nGrid - 1];
  std::uint32_t i = 0;
  while (i < nGrid - 1 && gridCdf[i] < u) ++i;

  // Here gridCdf[i - 1] < u <= gridCdf[i], so the segment has positive mass and nonzero width.
  const double a0 = gridArgs[i - 1];
  const double d0 = gridDens[i - 1];
  const double mass = u - gridCdf[i - 1];
  const double slope =
      (gridDens[i] - gridDens[i - 1]) / (gridArgs[i] - gridArgs[i - 1]);
  // The root t of d0 t + slope t^2 / 2 = mass, written as
  // 2 mass / (sqrt(d0^2 + 2 slope mass) + d0): the same root as
  // (sqrt(...) - d0) / slope without its cancellation for small slopes, and
  // mass / d0 for a constant segment. Rounding can push the radicand of a
  // falling segment's last point just below 0.
  const double radicand = std::max(0.0, d0 * d0 + 2.0 * slope * mass);
  // With d0 = 0, slope 2 and mass 0.25 the offset is 0.5 / (1 + 0) = 0.5.
  return a0 + 2.0 * mass / (std::sqrt(radicand) + d0);
}

}  // namespace quillmoor
