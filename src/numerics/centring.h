// Column means and centred copies of the columns of a design, summed as R's
// colMeans(), colSums() and sum() sum (left to right in long double, one
// rounding to double at the end), so that a design centred here has the bits
// of one centred in R.
#ifndef QUILLMOOR_NUMERICS_CENTRING_H
#define QUILLMOOR_NUMERICS_CENTRING_H

#include <cstddef>

namespace quillmoor {

// sum(w) of n weights.
double weightTotal(const double* w, std::size_t n);

// The mean of x: colMeans() of the column. With weights w (not null) the
// weighted mean colSums(x * w) / total, total = weightTotal(w, n).
double columnCentre(const double* x, std::size_t n, const double* w, double total);

// out[i] = x[i] - centre for the n values.
void centreColumn(const double* x, std::size_t n, double centre, double* out);

}  // namespace quillmoor

#endif
