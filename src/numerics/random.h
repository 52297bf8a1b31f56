// Random draws from R's generator, each inside a bracket of the generator
// state (boundary/rng.h) so that every draw of a call continues one stream.
#ifndef QUILLMOOR_NUMERICS_RANDOM_H
#define QUILLMOOR_NUMERICS_RANDOM_H

#include <RcppArmadillo.h>

#include <cstdio>
#include <stdexcept>

#include "boundary/rng.h"

namespace quillmoor {

// One uniform draw in (0, 1).
double unif();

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
  const double u = unif();
  const double step = 1.0 / (static_cast<double>(upper) - static_cast<double>(lower));
  INT result = lower;
  double i = 1.0;
  while (u > i * step) {
    ++result;
    i += 1.0;
  }
  return result;
}

// A draw from N(mean, (L L')^-1) for the lower Cholesky factor L of the
// precision.
arma::vec drawNormalVector(const arma::vec& mean,
                           const arma::mat& precisionCholesky);

}  // namespace quillmoor

#endif
