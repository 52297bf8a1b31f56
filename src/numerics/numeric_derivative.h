// Ridders' extrapolation of central differences: an accurate numerical first
// derivative, which nested once gives the second derivative.
#ifndef QUILLMOOR_NUMERICS_NUMERIC_DERIVATIVE_H
#define QUILLMOOR_NUMERICS_NUMERIC_DERIVATIVE_H

#include <cmath>
#include <limits>
#include <vector>

namespace quillmoor {

// F is called as f(double) -> double and may itself be an
// AccurateNumericDerivative; the function object is not owned.
template <class F>
class AccurateNumericDerivative {
 public:
  AccurateNumericDerivative(F* f_, double h_, int ntab_, double con_,
                            double big_, double safe_)
      : f(f_), h(h_), ntab(ntab_), con(con_), con2(con_ * con_), big(big_),
        safe(safe_) {}

  // The derivative of f at x; NaN when no tableau entry was ever accepted
  // (all differences undefined, or a tableau of fewer than two columns).
  double operator()(double x) const {
    if (ntab < 1) return std::numeric_limits<double>::quiet_NaN();
    const std::size_t n = static_cast<std::size_t>(ntab);
    std::vector<double> a(n * n);  // a[j * n + i]: level j, step index i
    double hh = h;
    double err = big;
    double ans = std::numeric_limits<double>::quiet_NaN();

    double up = (*f)(x + hh);
    a[0] = (up - (*f)(x - hh)) / (2.0 * hh);
    for (std::size_t i = 1; i < n; ++i) {
      hh /= con;
      up = (*f)(x + hh);
      a[i] = (up - (*f)(x - hh)) / (2.0 * hh);
      double fac = con2;
      for (std::size_t j = 1; j <= i; ++j) {
        a[j * n + i] =
            (a[(j - 1) * n + i] * fac - a[(j - 1) * n + i - 1]) / (fac - 1.0);
        fac *= con2;
        const double errt =
            std::fmax(std::fabs(a[j * n + i] - a[(j - 1) * n + i]),
                      std::fabs(a[j * n + i] - a[(j - 1) * n + i - 1]));
        if (errt <= err) {
          err = errt;
          ans = a[j * n + i];
        }
      }
      if (std::fabs(a[i * n + i] - a[(i - 1) * n + i - 1]) >= safe * err) {
        break;
      }
    }
    return ans;
  }

  F* f;
  double h;
  int ntab;
  double con;
  double con2;
  double big;
  double safe;
};

}  // namespace quillmoor

#endif
