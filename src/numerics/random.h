// Random draws from R's generator, each inside a bracket of the generator
// state (boundary/rng.h) so that every draw of a call continues one stream.
#ifndef QUILLMOOR_NUMERICS_RANDOM_H
#define QUILLMOOR_NUMERICS_RANDOM_H

#include <RcppArmadillo.h>

#include <cmath>
#include <cstdio>
#include <stdexcept>

#include "boundary/rng.h"

namespace quillmoor {

// One uniform draw in (0, 1).
double unif();

// The integer that u in (0, 1) maps to in lower, ..., upper - 1: lower
// plus the number of i = 1, 2, ... with u > i * step, step = 1 / (upper -
// lower). The count starts from its estimate u / step and is corrected by
// the same comparisons one i at a time, so that it costs O(1) for any range.
template <class INT>
INT discreteIndex(double u, const INT& lower, const INT& upper) {
  const double range = static_cast<double>(upper) - static_cast<double>(lower);
  const double step = 1.0 / range;
  if (!(u > step)) return lower;  // also for a u that is not a number
  // The smallest i >= 2 with !(u > i * step) is the count plus one.
  double i = std::floor(u * range);
  if (!(i >= 2.0)) i = 2.0;
  if (i > range + 1.0) i = range + 1.0;
  if (u > i * step) {
    do {
      i += 1.0;
    } while (u > i * step);
  } else {
    while (i > 2.0 && !(u > (i - 1.0) * step)) i -= 1.0;
  }
  return static_cast<INT>(lower + static_cast<INT>(i - 1.0));
}

// A uniform integer in lower, ..., upper - 1.
template <class INT>
INT discreteUniform(const INT& lower, const INT& upper) {
  if (lower >= upper) {
    char buffer[128];
    std::snprintf(buffer, sizeof(buffer),
                  "\nlower = %d >= %d = upper in discreteUniform call\n",
                  static_cast<int>(lower), static_cast<int>(upper));
    throw std::invalid_argument(buffer);
  }
  return discreteIndex(unif(), lower, upper);
}

// A draw from N(mean, (L L')^-1) for the lower Cholesky factor L of the
// precision.
arma::vec drawNormalVector(const arma::vec& mean,
                           const arma::mat& precisionCholesky);

}  // namespace quillmoor

#endif
