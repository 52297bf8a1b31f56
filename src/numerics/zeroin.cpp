// Brent's root finder and the smoothing parameter for fractional degrees of
// freedom.
#include "numerics/zeroin.h"

#include <cmath>
#include <cstdio>
#include <sstream>
#include <stdexcept>

#include "boundary/convert.h"

namespace quillmoor {

double target(double rho, void* data) {
  const TargetData* d = static_cast<const TargetData*>(data);
  const double inv = 1.0 / rho;
  double sum = 0.0;
  for (std::size_t i = 0; i < d->nLambdas; ++i) {
    sum += d->lambdas[i] / (inv + d->lambdas[i]);
  }
  return sum - d->df;
}

double R_zeroin2(double ax, double bx, double fa, double fb,
                 const ScalarFunction& f, double& Tol, int& Maxit) {
  const double EPSILON = 2.220446049250313e-16;
  double a = ax, b = bx;
  double c = a, fc = fa;
  int maxit = Maxit + 1;
  const double tol = Tol;

  if (fa == 0.0) {
    Tol = 0.0;
    Maxit = 0;
    return a;
  }
  if (fb == 0.0) {
    Tol = 0.0;
    Maxit = 0;
    return b;
  }

  while (maxit--) {
    const double prev_step = b - a;
    if (std::fabs(fc) < std::fabs(fb)) {
      a = b;
      b = c;
      c = a;
      fa = fb;
      fb = fc;
      fc = fa;
    }
    const double tol_act = 2.0 * EPSILON * std::fabs(b) + tol / 2.0;
    double new_step = (c - b) / 2.0;

    if (std::fabs(new_step) <= tol_act || fb == 0.0) {
      Maxit -= maxit;
      Tol = std::fabs(c - b);
      return b;
    }

    if (std::fabs(prev_step) >= tol_act && std::fabs(fa) > std::fabs(fb)) {
      double t1, cb, t2, p, q;
      cb = c - b;
      if (a == c) {
        t1 = fb / fa;
        p = cb * t1;
        q = 1.0 - t1;
      } else {
        q = fa / fc;
        t1 = fb / fc;
        t2 = fb / fa;
        p = t2 * (cb * q * (q - t1) - (b - a) * (t1 - 1.0));
        q = (q - 1.0) * (t1 - 1.0) * (t2 - 1.0);
      }
      if (p > 0.0) {
        q = -q;
      } else {
        p = -p;
      }
      if (p < (0.75 * cb * q - std::fabs(tol_act * q) / 2.0) &&
          p < std::fabs(prev_step * q / 2.0)) {
        new_step = p / q;
      }
    }

    if (std::fabs(new_step) < tol_act) {
      new_step = (new_step > 0.0) ? tol_act : -tol_act;
    }
    a = b;
    fa = fb;
    b += new_step;
    fb = f(b);
    if ((fb > 0.0 && fc > 0.0) || (fb < 0.0 && fc < 0.0)) {
      c = a;
      fc = fa;
    }
  }
  Tol = std::fabs(c - b);
  Maxit = -1;
  return b;
}

double R_zeroin(double ax, double bx, const ScalarFunction& f, double& Tol,
                int& Maxit) {
  const double fa = f(ax);
  const double fb = f(bx);
  return R_zeroin2(ax, bx, fa, fb, f, Tol, Maxit);
}

double getRho(const double* lambdas, std::size_t nLambdas, double df) {
  TargetData data = {lambdas, nLambdas, df};
  double tol = 0.0001220703125;
  int maxit = 10000;
  const ScalarFunction f = [&data](double rho) { return target(rho, &data); };
  const double rho = R_zeroin(2.2250738585072014e-308,
                              1.7976931348623157e308, f, tol, maxit);
  if (maxit < 0) {
    char buffer[128];
    std::snprintf(buffer, sizeof(buffer),
                  "root-finder in getRho did not converge in %d iterations!",
                  10000);
    rWarning(buffer);
  }
  return rho;
}

}  // namespace quillmoor

namespace quillmoor {

double smoothingParameter(const double* rhos, std::size_t nRhos,
                          const double* lambdas, std::size_t nLambdas, int j,
                          double df) {
  if (std::floor(df) != df) return getRho(lambdas, nLambdas, df - 1.0);
  const double position = df - 2.0;
  if (position < 0 || position >= static_cast<double>(nRhos)) {
    std::ostringstream msg;
    msg << "entry " << j + 1 << " of \"rho.list\" has no smoothing parameter"
        << " for " << df << " degrees of freedom";
    throw std::out_of_range(msg.str());
  }
  return rhos[static_cast<std::size_t>(position)];
}

}  // namespace quillmoor
