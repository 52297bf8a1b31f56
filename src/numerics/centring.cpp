// Column means and centred columns in R's summation order.
#include "numerics/centring.h"

#include <cfloat>
#include <cmath>

namespace quillmoor {

double weightTotal(const double* w, std::size_t n) {
  long double s = 0.0L;
  for (std::size_t i = 0; i < n; ++i) s += w[i];
  // sum() gives the infinities beyond the largest double.
  if (s > DBL_MAX) return HUGE_VAL;
  if (s < -DBL_MAX) return -HUGE_VAL;
  return static_cast<double>(s);
}

double columnCentre(const double* x, std::size_t n, const double* w, double total) {
  long double s = 0.0L;
  if (w == nullptr) {
    for (std::size_t i = 0; i < n; ++i) s += x[i];
    s /= static_cast<long double>(n);
    return static_cast<double>(s);
  }
  // Each product is rounded to double first, as x * w is in R.
  for (std::size_t i = 0; i < n; ++i) {
    const double product = x[i] * w[i];
    s += product;
  }
  return static_cast<double>(s) / total;
}

void centreColumn(const double* x, std::size_t n, double centre, double* out) {
  for (std::size_t i = 0; i < n; ++i) out[i] = x[i] - centre;
}

}  // namespace quillmoor
