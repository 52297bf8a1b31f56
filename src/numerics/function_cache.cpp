// The look-up of the evaluation cache.
#include "numerics/function_cache.h"

namespace quillmoor {

double Cache::getValue(double x) const {
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] == x) return vals[i];
  }
  // CachedFunction tests for this with R_IsNA, which is false for an ordinary NaN, so a stored NaN
  // result still counts as found.
  return NA_REAL;
}

}  // namespace quillmoor
