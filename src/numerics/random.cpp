// Random draws from R's generator.
#include "numerics/random.h"

#include <R_ext/Random.h>
#include <Rmath.h>

#include "numerics/linalg.h"

namespace quillmoor {

double unif() {
  RngBracket bracket;
  return unif_rand();
}

arma::vec drawNormalVector(const arma::vec& mean,
                           const arma::mat& precisionCholesky) {
  arma::vec z(mean.n_elem);
  {
    RngBracket bracket;
    for (arma::uword i = 0; i < z.n_elem; ++i) z[i] = norm_rand();
  }
  // With z standard normal, solving L'y = z gives y the covariance L'^-1 L^-1 = (L L')^-1. The
  // generator bracket has already closed when trs may throw.
  trs(false, true, precisionCholesky, z);
  return mean + z;
}

}  // namespace quillmoor
