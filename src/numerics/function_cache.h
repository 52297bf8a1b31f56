// Argument/value pairs of a scalar function, and a wrapper that evaluates a
// function at most once per argument.
#ifndef QUILLMOOR_NUMERICS_FUNCTION_CACHE_H
#define QUILLMOOR_NUMERICS_FUNCTION_CACHE_H

#include <R_ext/Arith.h>

#include <vector>

namespace quillmoor {

class Cache {
 public:
  // The value stored first for exactly x, or R's NA (NaN never matches).
  double getValue(double x) const;

  // Appends the pair; duplicates are not checked.
  void save(double x, double value) {
    args.push_back(x);
    vals.push_back(value);
  }

  void clear() {
    args.clear();
    vals.clear();
  }

  std::vector<double> args;
  std::vector<double> vals;
};

// F is called as f(double, more...) -> double, the further arguments passed
// on where x is not in the cache yet; the function object is not owned. A
// value that is NA is stored but never found again.
template <class F>
class CachedFunction {
 public:
  explicit CachedFunction(F* f_) : f(f_) {}

  template <class... More>
  double operator()(double x, More... more) {
    double v = cache.getValue(x);
    if (R_IsNA(v)) {
      v = (*f)(x, more...);
      cache.save(x, v);
    }
    return v;
  }

  F* f;
  Cache cache;
};

}  // namespace quillmoor

#endif
