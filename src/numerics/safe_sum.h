// Extended-precision summation with cancellation of opposite-signed terms
// (distillation followed by compensated summation) and log-sum-exp.
#ifndef QUILLMOOR_NUMERICS_SAFE_SUM_H
#define QUILLMOOR_NUMERICS_SAFE_SUM_H

#include <cmath>
#include <cstdint>
#include <limits>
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
// An infinite term ends the summation at once with the sum of the infinite
// terms (NaN when both signs occur): halving it would never make progress.
template <class T>
T modified_deflation(const std::vector<T>& v) {
  if (v.size() < 3) return condensed_summation(v);

  std::vector<T> pos, neg, err;
  T infinite = 0;
  for (const T& x : v) {
    if (std::isinf(x)) infinite += x;
    else if (x > 0) pos.push_back(x);
    else if (x < 0) neg.push_back(x);
  }
  if (infinite != 0 || std::isnan(infinite)) return infinite;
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
    // Finite terms whose sum overflows: the compensation turns the overflow
    // into NaN and nothing is left to cancel, so the plain sum is the result.
    if (!std::isfinite(sp) || !std::isfinite(sn)) {
      T plain = 0;
      for (const T& x : pos) plain += x;
      for (const T& x : neg) plain += x;
      return plain;
    }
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

// Where log-sum-exp puts the largest term: e^100 below the largest finite
// value of T. The range is checked by evaluating exp there, since T may be
// computed in less than its declared range (valgrind, for one, emulates the
// 80-bit format with the precision of double and saturates its exp); then
// the range of double is used, and failing that (which no IEEE platform
// does) the largest term is put at 1.
template <class T>
T logSumExpTop() {
  // exp is probed on the machine (volatile keeps the compiler from folding
  // it) and must come back with its own log, not overflow or saturate.
  const auto works = [](T at) {
    volatile T probe = at;
    const T e = std::exp(T(probe));
    return std::isfinite(e) && std::fabs(std::log(e) - at) < T(1);
  };
  const T top = std::log(std::numeric_limits<T>::max()) - T(100);
  if (works(top)) return top;
  const T doubleTop = T(std::log(std::numeric_limits<double>::max()) - 100.0);
  if (works(doubleTop)) return doubleTop;
  return T(0);
}

// log sum exp(terms) in the floating type T: the terms are shifted so that
// the largest exponential lies at logSumExpTop, which leaves room for e^100
// terms without overflow whatever the width of T (long double is the 80-bit
// format on x87, plain double on several other platforms).
template <class T>
T shiftedLogSumExp(const std::vector<T>& terms) {
  if (terms.empty()) return std::numeric_limits<T>::quiet_NaN();
  T maxTerm = terms[0];
  for (const T& x : terms) {
    if (x > maxTerm) maxTerm = x;
  }
  const T off = logSumExpTop<T>() - maxTerm;
  std::vector<T> collected;
  collected.reserve(terms.size());
  for (const T& x : terms) collected.push_back(std::exp(x + off));
  return std::log(modified_deflation(collected)) - off;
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
