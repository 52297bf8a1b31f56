// Extended-precision summation with cancellation of opposite-signed terms
// (distillation followed by compensated summation) and log-sum-exp.
#ifndef QUILLMOOR_NUMERICS_SAFE_SUM_H
#define QUILLMOOR_NUMERICS_SAFE_SUM_H

#include <cmath>
#include <cstdint>
#include <set>
#include <vector>

namespace quillmoor {

// Compensated left-to-right sum; the final correction is not added back.
template <class T>
T condensed_summation(const std::vector<T>& v) {
  T s = 0, e = 0;
  for (const T& x : v) {
    const T y = e + x;
    const T t = y + s;
    e = y + (s - t);
    s = t;
  }
  return s;
}

// Pairs the last positive with the last negative term, keeping rounding
// errors, until one sign is left; then sums compensated.
template <class T>
T modified_deflation(const std::vector<T>& v) {
  if (v.size() < 3) return condensed_summation(v);

  std::vector<T> pos, neg, err;
  for (const T& x : v) {
    if (x > 0) pos.push_back(x);
    else if (x < 0) neg.push_back(x);
  }
  if (pos.empty() && neg.empty()) return 0;

  for (;;) {
    while (!pos.empty() && !neg.empty()) {
      const T o = pos.back();
      pos.pop_back();
      const T u = neg.back();
      neg.pop_back();
      const T w = o + u;
      const T r = (o - w) + u;
      if (w == o) {
        pos.push_back(o - o * T(0.5));
        pos.push_back(o * T(0.5));
        neg.push_back(u);
      } else if (w == u) {
        pos.push_back(o);
        neg.push_back(u - u * T(0.5));
        neg.push_back(u * T(0.5));
      } else {
        if (w < 0) neg.push_back(w);
        else if (w > 0) pos.push_back(w);
        if (r != 0 || std::isnan(r)) err.push_back(r);
      }
    }
    for (const T& x : err) {
      if (x > 0) pos.push_back(x);
      else if (x < 0) neg.push_back(x);
    }
    err.clear();

    const T sp = condensed_summation(pos);
    const T sn = condensed_summation(neg);
    const double ratio = static_cast<double>((sp + sn) / (sp - sn));
    if (std::fabs(ratio) == 1.0) {
      std::vector<T> all;
      all.reserve(pos.size() + neg.size());
      all.insert(all.end(), pos.begin(), pos.end());
      all.insert(all.end(), neg.begin(), neg.end());
      return condensed_summation(all);
    }
    if (pos.empty() && neg.empty()) return 0;
  }
}

class SafeSum {
 public:
  void add(const long double& x) { terms.push_back(x); }
  long double simpleSum();
  long double sum();
  long double logSumExp();

  std::vector<long double> terms;
};

class IndexSafeSum {
 public:
  void add(const std::uint64_t& i) { indices.insert(i); }
  long double sumNormalizedExp(const SafeSum& s, long double logNormConst) const;

  std::set<std::uint64_t> indices;
};

}  // namespace quillmoor

#endif
