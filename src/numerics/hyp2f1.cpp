// Gauss hypergeometric function: power series, Pfaff transformation for
// x < -0.5, connection formulas for x > 0.9, Gauss's theorem at x = 1 and a
// recurrence on c; gamma quotients are formed from log-gamma values.
#include "numerics/hyp2f1.h"

#include <R_ext/Arith.h>
#include <Rmath.h>

#include <cmath>
#include <cstdio>
#include <initializer_list>
#include <limits>
#include <string>

#include "boundary/warnings.h"

namespace quillmoor {

namespace {

const double EPS = 1e-13;
const double ETHRESH = 1e-12;
const double MACHEP = 2.220446049250313e-16;
const int SERIES_LIMIT = 10000;
const double LARGE_VALUE = 1.7976931348623157e308;

// Longest recurrence on c and longest digamma expansion that is attempted.
// Their length grows with the parameters; beyond this many steps (about a
// tenth of a second) the arguments are far outside what the Bayes factors
// reach and the result is reported as lost instead.
const double MAX_STEPS = 1e7;
// Loops that may run long look for a user interrupt this often.
const int INTERRUPT_STRIDE = 1 << 16;

const char* const errorNames[] = {"unknown",
                                  "domain",
                                  "singularity",
                                  "overflow",
                                  "underflow",
                                  "total loss of precision",
                                  "partial loss of precision"};

void report(const char* routine, int code) {
  consoleReport(std::string("\n") + routine + " " + errorNames[code] + " error\n");
}

// Nearest integer, halves away from zero.
double nearestInt(double x) { return std::round(x); }

// Sign of the gamma function (poles aside, where the value is infinite).
double gammaSign(double x) {
  if (x > 0.0) return 1.0;
  return std::fmod(-std::floor(x), 2.0) == 1.0 ? -1.0 : 1.0;
}

// Gamma(n1) Gamma(n2) ... / (Gamma(d1) Gamma(d2) ...) formed from log-gamma
// values, so that large arguments cannot overflow, with the signs kept.
double gammaRatio(std::initializer_list<double> numerator,
                  std::initializer_list<double> denominator) {
  double logValue = 0.0, sign = 1.0;
  for (double x : numerator) {
    logValue += Rf_lgammafn(x);
    sign *= gammaSign(x);
  }
  for (double x : denominator) {
    logValue -= Rf_lgammafn(x);
    sign *= gammaSign(x);
  }
  return sign * std::exp(logValue);
}

}  // namespace

double hyp2f1_series(double a, double b, double c, double x, double& loss) {
  double s = 1.0, u = 1.0, umax = 0.0;
  int i = 0;
  double k = 0.0;
  for (;;) {
    if (std::fabs(c) < EPS) {
      loss = 1.0;
      return LARGE_VALUE;
    }
    u = u * ((a + k) * (b + k) * x / ((c + k) * (k + 1.0)));
    s += u;
    ++i;
    const double au = std::fabs(u);
    if (au > umax) umax = au;
    if (i == SERIES_LIMIT + 1) {
      loss = 1.0;
      return s;
    }
    if (std::fabs(u / s) > MACHEP) {
      k += 1.0;
    } else {
      break;
    }
  }
  loss = MACHEP * umax / std::fabs(s) + MACHEP * i;
  return s;
}

double hyp2f1_transformed(double a, double b, double c, double x,
                          double& loss) {
  loss = 0.0;
  if (x < -0.5) {
    const double s = 1.0 - x;
    if (b > a) return R_pow(s, -a) * hyp2f1_series(a, c - b, c, -x / s, loss);
    return R_pow(s, -b) * hyp2f1_series(c - a, b, c, -x / s, loss);
  }

  double d = (c - a) - b;
  const double id = nearestInt(d);

  if (x <= 0.9) return hyp2f1_series(a, b, c, x, loss);

  if (std::fabs(d - id) > EPS) {
    // c - a - b not an integer: try the series first, else the connection
    // formula 15.3.6.
    double y = hyp2f1_series(a, b, c, x, loss);
    if (loss < ETHRESH) return y;
    const double s = 1.0 - x;
    double err1 = 0.0;
    const double q =
        hyp2f1_series(a, b, 1.0 - d, s, loss) * gammaRatio({d}, {c - b, c - a});
    const double r =
        R_pow(s, d) * hyp2f1_series(c - a, c - b, d + 1.0, s, err1) *
        gammaRatio({-d}, {b, a});
    y = q + r;
    loss = MACHEP * std::fmax(std::fabs(q), std::fabs(r)) / y + err1 + loss;
    return y * Rf_gammafn(c);
  }

  // c - a - b an integer: the digamma expansion (15.3.10 - 15.3.12).
  const double s = 1.0 - x;
  const double L = std::log(s);
  double e, d1, d2;
  int m;
  if (!(std::fabs(id) <= MAX_STEPS)) {
    // The finite sum below would have |id| terms (and |id| does not fit an
    // int); report the value as lost.
    loss = 1.0;
    return std::numeric_limits<double>::quiet_NaN();
  }
  if (id >= 0.0) {
    e = d;
    d1 = d;
    d2 = 0.0;
    m = static_cast<int>(id);
  } else {
    e = -d;
    d1 = 0.0;
    d2 = d;
    m = static_cast<int>(-id);
  }

  double y = (Rf_digamma(1.0) + Rf_digamma(1.0 + e) - Rf_digamma(a + d1) -
              Rf_digamma(b + d1) - L) /
             Rf_gammafn(e + 1.0);
  double p = (a + d1) * (b + d1) * s / Rf_gammafn(e + 2.0);
  double t = 1.0;
  double q;
  do {
    if (t > MAX_STEPS) {
      // Not converged within the step limit: return the partial sum.
      loss = 1.0;
      break;
    }
    if (static_cast<long>(t) % INTERRUPT_STRIDE == 0) checkInterrupt();
    const double r = Rf_digamma(1.0 + t) + Rf_digamma(1.0 + t + e) -
                     Rf_digamma(a + t + d1) - Rf_digamma(b + t + d1) - L;
    q = p * r;
    y += q;
    p *= s * (a + t + d1) / (t + 1.0);
    p *= (b + t + d1) / (t + 1.0 + e);
    t += 1.0;
  } while (std::fabs(q / y) > EPS);

  if (id == 0.0) {
    return y * gammaRatio({c}, {b, a});
  }

  double y1 = 1.0;
  if (m > 1) {
    t = 0.0;
    p = 1.0;
    for (int i = 1; i < m; ++i) {
      if (i % INTERRUPT_STRIDE == 0) checkInterrupt();
      p *= ((a + t + d2) * s * (b + t + d2) / (1.0 - e + t));
      t += 1.0;
      p /= t;
      y1 += p;
    }
  }

  y1 *= gammaRatio({e, c}, {b + d1, a + d1});
  y *= gammaRatio({c}, {b + d2, a + d2});
  if (m % 2 == 1) y = -y;

  const double P = R_pow(s, id);
  if (id > 0.0) {
    y *= P;
  } else {
    y1 *= P;
  }
  return y + y1;
}

namespace {

// 2F1 with the recurrence on c allowed only at the outermost level: the two
// values it starts from have c - a - b >= 2 and need no recurrence of their
// own, so a nested call that would recur has lost its way (c + m rounded back
// to c) and gives up instead of recursing without end.
double hyp2f1At(double a, double b, double c, double x, bool outermost) {
  // Non-numbers propagate, without walking the branches on them.
  if (std::isnan(a) || std::isnan(b) || std::isnan(c) || std::isnan(x)) {
    return a + b + c + x;
  }
  double err = 0.0;
  const double ax = std::fabs(x);
  const double s = 1.0 - x;
  const double ia = nearestInt(a);
  const double ib = nearestInt(b);
  double y = 0.0;

  enum { POLYNOMIAL, EULER, DONE, DIVERGENCE } next = POLYNOMIAL;

  int flag = 0;
  if (a <= 0.0 && std::fabs(a - ia) < EPS) flag |= 1;
  if (b <= 0.0 && std::fabs(b - ib) < EPS) flag |= 2;

  if (ax < 1.0) {
    if (std::fabs(b - c) < EPS) return R_pow(s, -a);
    if (std::fabs(a - c) < EPS) return R_pow(s, -b);
  }

  const double ic = nearestInt(c);
  double d = 0.0;
  double id = 0.0;
  if (c <= 0.0 && std::fabs(c - ic) < EPS) {
    // c a non-positive integer: finite only for a terminating series that
    // ends before the pole.
    if (((flag & 1) && ia > ic) || ((flag & 2) && ib > ic)) {
      next = POLYNOMIAL;
    } else {
      next = DIVERGENCE;
    }
  } else if (flag != 0) {
    next = POLYNOMIAL;
  } else if (ax > 1.0) {
    next = DIVERGENCE;
  } else {
    const double p = c - a;
    const double ip = nearestInt(p);
    if (ip <= 0.0 && std::fabs(p - ip) < EPS) flag |= 4;
    const double r = c - b;
    const double ir = nearestInt(r);
    if (ir <= 0.0 && std::fabs(r - ir) < EPS) flag |= 8;
    d = p - b;
    id = nearestInt(d);

    bool decided = false;
    if (std::fabs(ax - 1.0) < EPS) {
      if (x > 0.0) {
        if (flag & 12) {
          next = (d >= 0.0) ? EULER : DIVERGENCE;
        } else if (d <= 0.0) {
          next = DIVERGENCE;
        } else {
          return gammaRatio({d, c}, {c - b, c - a});
        }
        decided = true;
      } else if (d <= -1.0) {
        next = DIVERGENCE;
        decided = true;
      }
    }

    if (!decided) {
      if (d < 0.0) {
        y = hyp2f1_transformed(a, b, c, x, err);
        if (err >= ETHRESH && x < 0.0 && c - b > 0.0 && a > 0.0 && c > 0.0) {
          // An alternating series lost precision: Pfaff's form in
          // x / (x - 1) in (0, 1/3] has terms of one sign.
          double err2 = 0.0;
          const double z = hyp2f1_series(a, c - b, c, x / (x - 1.0), err2);
          if (err2 < ETHRESH) {
            y = R_pow(s, -a) * z;
            err = err2;
          }
        }
        if (err < ETHRESH) {
          next = DONE;
        } else {
          // Recurrence on c from two values with larger c. It runs only
          // where its m steps are few enough and c + m differs from c by
          // exactly m; otherwise the value is reported as lost.
          const double steps = 2.0 - id;
          if (!outermost || !(steps <= MAX_STEPS) || (c + steps) - c != steps) {
            report("hyp2f1", 5);
            return std::numeric_limits<double>::quiet_NaN();
          }
          err = 0.0;
          const int m = static_cast<int>(steps);
          double e = c + m;
          double dd2 = hyp2f1At(a, b, e, x, false);
          double dd1 = hyp2f1At(a, b, e + 1.0, x, false);
          const double q = a + b + 1.0;
          for (int i = 0; i < m; ++i) {
            if (i % INTERRUPT_STRIDE == INTERRUPT_STRIDE - 1) checkInterrupt();
            const double r2 = e - 1.0;
            y = (e * (r2 - (2.0 * e - q) * x) * dd2 +
                 (e - a) * (e - b) * x * dd1) /
                (e * r2 * s);
            e = r2;
            dd1 = dd2;
            dd2 = y;
          }
          // Starting values that overflowed leave nothing to report but the
          // loss.
          if (std::isnan(y)) report("hyp2f1", 5);
          next = DONE;
        }
      } else {
        next = (flag & 12) ? EULER : POLYNOMIAL;
      }
    }
  }

  switch (next) {
    case POLYNOMIAL:
      y = hyp2f1_transformed(a, b, c, x, err);
      break;
    case EULER:
      y = R_pow(s, d) * hyp2f1_series(c - a, c - b, c, x, err);
      break;
    case DONE:
      break;
    case DIVERGENCE:
      report("hyp2f1", 3);
      return R_PosInf;
  }
  if (err > ETHRESH) report("hyp2f1", std::isnan(y) ? 5 : 6);
  return y;
}

}  // namespace

double hyp2f1(double a, double b, double c, double x) {
  return hyp2f1At(a, b, c, x, true);
}

double log_psi_laplace(double a, double b, double c, double x) {
  const double w = 1.0 - x;
  const double A = 2.0 * (b - c) * w;
  const double B = 2.0 * ((2.0 * b - c) + (a - b) * x);
  const double C = 2.0 * b;
  const double D = B * B - 4.0 * A * C;
  const double u = (-B - std::sqrt(D)) / (2.0 * A);
  const double I = a * (w * u) / R_pow(1.0 + w * u, 2.0) +
                   (c - a) * u / R_pow(1.0 + u, 2.0);
  return b * std::log(u) + (a - c) * std::log1p(u) - a * std::log1p(w * u) +
         0.9189385332046728 + 0.5 * std::log(1.0 / I);
}

double log_hyp2f1_laplace(double a, double b, double c, double x) {
  return log_psi_laplace(a, b, c, x) - Rf_lbeta(b, c - b);
}

double log_hyp2f1(double a, double b, double c, double x) {
  const double y = hyp2f1(a, b, c, x);
  if (std::isfinite(y)) return std::log(y);
  char buffer[256];
  std::snprintf(buffer, sizeof(buffer),
                "Using the Laplace approximation for call hyp2f1(%f, %f, %f, "
                "%f) because result was infinite",
                a, b, c, x);
  rWarning(buffer);
  return log_hyp2f1_laplace(a, b, c, x);
}

}  // namespace quillmoor
