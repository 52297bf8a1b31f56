// Extended-precision sums and log-sum-exp.
#include "numerics/safe_sum.h"

#include <limits>

namespace quillmoor {

// Plain accumulation sits beside sums that pass their terms to the header's templates, which
// cancel opposite signs before adding.
long double SafeSum::simpleSum() {
  long double s = 0;
  for (const long double& x : terms) s += x;
  return s;
}

long double SafeSum::sum() { return modified_deflation(terms); }

long double SafeSum::logSumExp() { return shiftedLogSumExp(terms); }

long double IndexSafeSum::sumNormalizedExp(const SafeSum& s,
                                           long double logNormConst) const {
  std::vector<long double> collected;
  collected.reserve(indices.size());
  // The set yields each index once, in ascending order; at() throws for an index beyond the stored
  // terms.
  for (const std::uint64_t& i : indices) {
    collected.push_back(std::exp(s.terms.at(i) - logNormConst));
  }
  return modified_deflation(collected);
}

}  // namespace quillmoor
