// Brent's derivative-free minimiser (golden section and parabolic steps) of a
// scalar function on a finite interval.
#ifndef QUILLMOOR_NUMERICS_BRENT_H
#define QUILLMOOR_NUMERICS_BRENT_H

#include <cmath>

namespace quillmoor {

// An invalid_argument "Brent: bounds must be finite" unless both bounds are
// finite.
void checkBrentBounds(double lower, double upper);

// F is called as f(double) -> double; the function object is not owned.
template <class F>
class Brent {
 public:
  Brent(F* f_, double lower_, double upper_, double tol_)
      : f(f_), lower(lower_), upper(upper_), tol(tol_) {
    checkBrentBounds(lower, upper);
  }

  // Abscissa of the minimum found in [lower, upper]. The loop ends only when
  // the bracket has shrunk to the tolerance, which it does by at least tol1
  // per step.
  double minimize() {
    const double c = 0.3819660112501051;
    const double eps = 1.4901161193847656e-08;
    double a = lower, b = upper;
    double v = a + c * (b - a);
    double w = v, x = v;
    double d = 0.0, e = 0.0;
    double fx = (*f)(x);
    double fv = fx, fw = fx;
    const double tol3 = tol / 3.0;

    for (;;) {
      const double xm = (a + b) * 0.5;
      const double tol1 = eps * std::fabs(x) + tol3;
      const double t2 = tol1 * 2.0;
      if (std::fabs(x - xm) <= t2 - (b - a) * 0.5) return x;

      double p = 0.0, q = 0.0, r = 0.0;
      if (std::fabs(e) > tol1) {
        r = (x - w) * (fx - fv);
        q = (x - v) * (fx - fw);
        p = (x - v) * q - (x - w) * r;
        q = (q - r) * 2.0;
        if (q > 0.0) {
          p = -p;
        } else {
          q = -q;
        }
        r = e;
        e = d;
      }

      if (std::fabs(p) >= std::fabs(q * 0.5 * r) || p <= q * (a - x) ||
          p >= q * (b - x)) {
        e = (x < xm) ? b - x : a - x;
        d = c * e;
      } else {
        d = p / q;
        const double u = x + d;
        if (u - a < t2 || b - u < t2) d = (x < xm) ? tol1 : -tol1;
      }

      double u;
      if (std::fabs(d) >= tol1) {
        u = x + d;
      } else {
        u = (d > 0.0) ? x + tol1 : x - tol1;
      }
      const double fu = (*f)(u);

      if (fu <= fx) {
        if (u < x) {
          b = x;
        } else {
          a = x;
        }
        v = w;
        fv = fw;
        w = x;
        fw = fx;
        x = u;
        fx = fu;
      } else {
        if (u < x) {
          a = u;
        } else {
          b = u;
        }
        if (fu <= fw || w == x) {
          v = w;
          fv = fw;
          w = u;
          fw = fu;
        } else if (fu <= fv || v == x || v == w) {
          v = u;
          fv = fu;
        }
      }
    }
  }

  F* f;
  double lower;
  double upper;
  double tol;
};

}  // namespace quillmoor

#endif
