// A smooth function of one variable on an interval, replaced by piecewise
// Chebyshev interpolants whose error is checked against the function where
// they are built: pieces are halved until the interpolant's trailing
// coefficients and its values at points between the nodes agree with the
// function within a tolerance, and a piece that cannot be fitted (the
// function not a number there, or too rough at the smallest width) is
// marked so that its points are passed to the function itself.
#ifndef QUILLMOOR_NUMERICS_CHEBYSHEV_TABLE_H
#define QUILLMOOR_NUMERICS_CHEBYSHEV_TABLE_H

#include <cstddef>
#include <functional>
#include <vector>

namespace quillmoor {

class ChebyshevTable {
 public:
  // Degree of every piece's interpolant.
  static constexpr int DEGREE = 16;

  // Fits f on [lo, hi]; f is not kept. A piece passes when its interpolant is within
  // absTol + relTol |f| of f at the check points. Built from the function
  // alone: the same f, interval and tolerances give the same table, to the
  // last bit.
  ChebyshevTable(const std::function<double(double)>& f, double lo, double hi,
                 double absTol, double relTol);

  // The interpolant at x, in value; false (value untouched) outside [lo, hi]
  // and where the piece could not be fitted, for the caller to evaluate the
  // function there itself.
  bool at(double x, double& value) const {
    if (!(x >= lo_ && x <= hi_)) return false;
    const std::size_t k = pieceOf(x);
    if (!fitted_[k]) return false;
    // Clenshaw's recurrence in the piece's local variable u in [-1, 1].
    const double u = (2.0 * x - starts_[k] - starts_[k + 1]) * inverseWidths_[k];
    const double* c = &coefs_[k * (DEGREE + 1)];
    const double u2 = u + u;
    double b1 = 0.0, b2 = 0.0;
    for (int j = DEGREE; j >= 1; --j) {
      const double b0 = c[j] + u2 * b1 - b2;
      b2 = b1;
      b1 = b0;
    }
    value = c[0] + u * b1 - b2;
    return true;
  }

  std::size_t nPieces() const { return fitted_.size(); }
  std::size_t nUnfitted() const;

 private:
  std::size_t pieceOf(double x) const;

  void fit(const std::function<double(double)>& f, double a, double b, int depth);

  double lo_, hi_, absTol_, relTol_;
  std::vector<double> starts_;         // piece k is [starts_[k], starts_[k + 1]]
  std::vector<double> inverseWidths_;  // 1 / (width of piece k)
  std::vector<double> coefs_;          // DEGREE + 1 per piece
  std::vector<char> fitted_;
};

}  // namespace quillmoor

#endif
