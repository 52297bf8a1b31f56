// Brent's root finder and the smoothing parameter for fractional degrees of
// freedom.
#include "numerics/zeroin.h"

#include <algorithm>
#include <cmath>
#include <sstream>
#include <stdexcept>
#include <vector>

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

namespace {

// 1 / (1 + exp(-x)) without overflow.
double logistic(double x) {
  return x >= 0.0 ? 1.0 / (1.0 + std::exp(-x)) : std::exp(x) / (1.0 + std::exp(x));
}

}  // namespace

// On t = log rho each term rho lambda / (1 + rho lambda) is the logistic
// function of t + log lambda, so df(t) rises smoothly from 0 to the number m
// of positive eigenvalues and the root is bracketed in closed form: below
// q - log(max lambda) every term is under target / m, above q - log(min
// lambda) every term is over it, q = logit(target / m). Brent's method on t
// to an absolute tolerance of 1e-14 (a relative one on rho), then Newton
// steps while they shrink the residual, leave rho at rounding accuracy; the
// scale of the roots (1e-5 to 1e3) never enters.
double getRho(const double* lambdas, std::size_t nLambdas, double df) {
  std::vector<double> logLambdas;
  logLambdas.reserve(nLambdas);
  for (std::size_t i = 0; i < nLambdas; ++i) {
    if (lambdas[i] > 0.0) logLambdas.push_back(std::log(lambdas[i]));
  }
  const double m = static_cast<double>(logLambdas.size());
  if (!(df > 0.0 && df < m) || !std::isfinite(df)) {
    std::ostringstream msg;
    msg << "the spline degrees of freedom " << df + 1.0
        << " lie outside (1, " << m + 1.0 << "), the range its "
        << logLambdas.size() << " positive eigenvalues allow";
    throw std::domain_error(msg.str());
  }
  const auto edf = [&logLambdas, df](double t) {
    double sum = 0.0;
    for (double l : logLambdas) sum += logistic(t + l);
    return sum - df;
  };
  const auto slope = [&logLambdas](double t) {
    double sum = 0.0;
    for (double l : logLambdas) {
      const double p = logistic(t + l);
      sum += p * (1.0 - p);
    }
    return sum;
  };
  const double q = std::log(df / m) - std::log1p(-df / m);
  const double lower = q - *std::max_element(logLambdas.begin(), logLambdas.end()) - 1.0;
  const double upper = q - *std::min_element(logLambdas.begin(), logLambdas.end()) + 1.0;
  double tol = 1e-14;
  int maxit = 1000;
  double t = R_zeroin(lower, upper, edf, tol, maxit);
  if (maxit < 0) {
    throw std::runtime_error("the root of the degrees-of-freedom equation was not found");
  }
  double residual = edf(t);
  for (int i = 0; i < 3 && residual != 0.0; ++i) {
    const double next = t - residual / slope(t);
    const double nextResidual = edf(next);
    if (!(std::fabs(nextResidual) < std::fabs(residual))) break;
    t = next;
    residual = nextResidual;
  }
  return std::exp(t);
}

}  // namespace quillmoor

namespace quillmoor {

double smoothingParameter(const double* rhos, std::size_t nRhos,
                          const double* lambdas, std::size_t nLambdas, int j,
                          double df) {
  if (std::floor(df) != df) {
    try {
      return getRho(lambdas, nLambdas, df - 1.0);
    } catch (const std::domain_error& e) {
      std::ostringstream msg;
      msg << "covariate " << j + 1 << ": " << e.what();
      throw std::domain_error(msg.str());
    }
  }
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
