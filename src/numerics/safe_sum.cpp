// Extended-precision sums and log-sum-exp.
#include "numerics/safe_sum.h"

#include <limits>

namespace quillmoor {

long double SafeSum::simpleSum() {
  long double s = 0;
  for (const long double& x : terms) s += x;
  return s;
}

long double SafeSum::sum() { return modified_deflation(terms); }

long double SafeSum::logSumExp() {
  if (terms.empty()) return std::numeric_limits<long double>::quiet_NaN();
  long double maxTerm = terms[0];
  for (const long double& x : terms) {
    if (x > maxTerm) maxTerm = x;
  }
  // log of the largest finite long double, minus 100: the largest shifted
  // exponential stays e^-100 below overflow.
  const long double off = 11256.52340629414395L - maxTerm;
  std::vector<long double> collected;
  collected.reserve(terms.size());
  for (const long double& x : terms) collected.push_back(std::exp(x + off));
  return std::log(modified_deflation(collected)) - off;
}

long double IndexSafeSum::sumNormalizedExp(const SafeSum& s,
                                           long double logNormConst) const {
  std::vector<long double> collected;
  collected.reserve(indices.size());
  for (const std::uint64_t& i : indices) {
    collected.push_back(std::exp(s.terms.at(i) - logNormConst));
  }
  return modified_deflation(collected);
}

}  // namespace quillmoor
