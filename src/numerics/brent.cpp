// The bound check of Brent's minimiser.
#include "numerics/brent.h"

#include <RcppArmadillo.h>

namespace quillmoor {

void checkBrentBounds(double lower, double upper) {
  if (!std::isfinite(lower) || !std::isfinite(upper)) {
    Rcpp::stop("Brent: bounds must be finite");
  }
}

}  // namespace quillmoor
