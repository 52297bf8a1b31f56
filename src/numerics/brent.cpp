// The bound check of Brent's minimiser.
#include "numerics/brent.h"

#include <cmath>
#include <stdexcept>

namespace quillmoor {

void checkBrentBounds(double lower, double upper) {
  if (!std::isfinite(lower) || !std::isfinite(upper)) {
    throw std::invalid_argument("Brent: bounds must be finite");
  }
}

}  // namespace quillmoor
