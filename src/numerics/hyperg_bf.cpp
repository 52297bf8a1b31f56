// Hyper-g and hyper-g/n log Bayes factors.
#include "numerics/hyperg_bf.h"

#include <Rmath.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "boundary/callbacks.h"
#include "boundary/warnings.h"
#include "numerics/hyp2f1.h"

namespace quillmoor {

double logBFhyperg(int n, int p, double R2) {
  const double dn = n, dp = p;
  return log_hyp2f1((dn - 1.0) * 0.5, 1.0, (4.0 + dp) * 0.5, R2) +
         std::log(2.0) - std::log(2.0 + dp);
}

double logBFhypergn(int n, int p, double R2) {
  if (n <= 99) {
    const double value = packageLogBFhypergn(n, p, R2);
    if (!R_IsNA(value)) return value;
  }
  return LogBF_Hg_null(R2, n, p + 1, 4.0, 1);
}


// The integrand in t = log g,
//   (1 + g)^((n-1-p)/2) (1 + W g)^(-(n-1)/2) (1 + g/S)^(-2) g (1 / S),
// S = 1 (hyper-g) or n (hyper-g/n), W = 1 - R2, is unimodal with log-linear
// tails: slope 1 on the left, -(p/2 + 1) on the right, and in between
// stretches of nearly constant slope joined at t = 0, -log W and log S. It
// is analytic in the strip |Im t| < pi. The rule maps t = m + s k sinh(u / k)
// around the mode m, with s the width of the peak (capped where the peak is
// flat), and sums the trapezoidal rule in u outwards until the integrand has
// fallen e^30 below its top. Near the mode the map is linear, so a narrow
// peak gets a fixed number of points whatever n; far out it stretches, so a
// slowly decaying tail costs a few dozen points instead of hundreds. The map's
// sinh and cosh come from a table; for the small n - p of small samples each
// term is a product of powers formed by squaring, so that a point costs a few
// multiplications, a square root and the e^d it shares with its mirror image.
// Against careful adaptive integration the error stays below 1e-10
// (absolute, in log units) over n from 2 to 1e9, p up to 40 and 1 - R2 down
// to 1e-12.
namespace {

const double RULE_STEP = 0.4;        // trapezoidal step in u
const double RULE_STRETCH = 8.0;     // k of the sinh map
const double RULE_MAX_WIDTH = 0.8;   // largest s, in t units
const double RULE_FALL = 30.0;       // log units below the top where a tail stops
const int RULE_MAX_STEPS = 400;      // steps per side before giving up
// Largest alpha = (n - 1 - p) / 2 whose power ratioAt forms by squaring: the
// relative error of such a power grows like alpha times the rounding of its
// base, about 1e-14 here, where the logarithm keeps it at rounding.
const double RULE_MAX_SQUARED_POWER = 64.0;

// x^k for a whole k >= 0 by repeated squaring.
double powerBySquaring(double x, int k) {
  double power = 1.0;
  for (; k > 0; k >>= 1) {
    if (k & 1) power *= x;
    x *= x;
  }
  return power;
}

struct LogIntegrand {
  double alpha, halfP, gamma, S, R2, W, logConst;
  // p when p is a whole number of at most 16 (the power p / 2 of 1 + W g is
  // then formed by multiplication), else -1.
  int wholeHalves;
  // Set by relativeToMode where 2 alpha is whole and alpha lies in
  // [0, RULE_MAX_SQUARED_POWER] (and wholeHalves is set): then ratioAt
  // needs no logarithm or exponential at all. twiceAlpha is 2 alpha, -1
  // otherwise; xMode is (1 + g) / (1 + W g) at the mode, restMode
  // (1 + W g)^(p/2) (1 + g/S)^2 / g there.
  int twiceAlpha = -1;
  double xMode = 1.0, restMode = 1.0;

  // log of the integrand at t and its first two derivatives in t.
  double value(double t) const { return valueAt(t, std::exp(t)); }
  // The same with g = e^t given. For small whole p the two power terms share
  // one logarithm: (1 + W g)^(p/2) (1 + g/S)^2 by multiplication, unless it
  // leaves the safe range of doubles.
  double valueAt(double t, double g) const {
    const double Wg = W * g;
    const double first = alpha * std::log1p(g * R2 / (1.0 + Wg));
    if (wholeHalves >= 0 && Wg < 1e15 && g < 1e50 * S) {
      const double base = 1.0 + Wg;
      double power = (wholeHalves & 1) ? std::sqrt(base) : 1.0;
      for (int k = 0; k < wholeHalves / 2; ++k) power *= base;
      const double q = 1.0 + g / S;
      return first - std::log(power * q * q) + t + logConst;
    }
    return first - halfP * std::log1p(Wg) - gamma * std::log1p(g / S) + t + logConst;
  }
  // exp(valueAt(t, g) - top), the term of the rule relative to the top.
  // With twiceAlpha set, by multiplication alone; else for small whole p by
  // one logarithm and one exponential, the factors other than the power
  // alpha multiplied in as they are; else by valueAt. Each form hands over to
  // the next where its products would overflow.
  double ratioAt(double t, double g, double top) const {
    const double Wg = W * g;
    if (twiceAlpha >= 0 && Wg < 1e15 && g < 1e50 * S) {
      // (x / xMode)^alpha g restMode / ((1 + W g)^(p/2) (1 + g/S)^2) with
      // x = (1 + g) / (1 + W g): the whole powers by squaring, both halves
      // in one square root. Overflow (a far tail at tiny W) takes the
      // logarithms below.
      const double b = 1.0 + Wg, q = 1.0 + g / S;
      const double r = (1.0 + g) / (b * xMode);
      const double halves =
          ((twiceAlpha | wholeHalves) & 1)
              ? std::sqrt(((twiceAlpha & 1) ? r : 1.0) / ((wholeHalves & 1) ? b : 1.0))
              : 1.0;
      const double term = powerBySquaring(r, twiceAlpha / 2) * halves * g * restMode /
                          (powerBySquaring(b, wholeHalves / 2) * q * q);
      if (std::isfinite(term)) return term;
    }
    if (wholeHalves >= 0 && Wg < 1e15 && g < 1e50 * S) {
      const double exponent = alpha * std::log1p(g * R2 / (1.0 + Wg)) + logConst - top;
      if (exponent < 700.0) {
        const double base = 1.0 + Wg;
        double power = (wholeHalves & 1) ? std::sqrt(base) : 1.0;
        for (int k = 0; k < wholeHalves / 2; ++k) power *= base;
        const double q = 1.0 + g / S;
        return std::exp(exponent) * g / (power * q * q);
      }
    }
    return std::exp(valueAt(t, g) - top);
  }
  // Prepares ratioAt's multiplication-only form for the mode at g = gMode.
  void relativeToMode(double gMode) {
    const double b = 1.0 + W * gMode, q = 1.0 + gMode / S;
    if (!(wholeHalves >= 0 && alpha >= 0.0 && alpha <= RULE_MAX_SQUARED_POWER &&
          2.0 * alpha == std::floor(2.0 * alpha) && W * gMode < 1e15 && gMode < 1e50 * S)) {
      return;
    }
    twiceAlpha = static_cast<int>(2.0 * alpha);
    xMode = (1.0 + gMode) / b;
    restMode = powerBySquaring(b, wholeHalves / 2) * ((wholeHalves & 1) ? std::sqrt(b) : 1.0) *
               q * q / gMode;
  }
  // First and second derivatives in t, sharing e^t.
  void derivatives(double t, double& d1, double& d2) const {
    const double g = std::exp(t);
    const double Wg = W * g;
    const double a = (1.0 + g) * (1.0 + Wg);
    const double b = 1.0 + Wg, c = S + g;
    d1 = alpha * g * R2 / a - halfP * Wg / b - gamma * g / c + 1.0;
    d2 = alpha * g * R2 * (1.0 - Wg * g) / (a * a) - halfP * Wg / (b * b) -
         gamma * S * g / (c * c);
  }
};

// The integrand of the hyper-g (scale 1) or hyper-g/n (scale n) Bayes
// factor with a = 4, its powers formed by logarithms (wholeHalves -1).
LogIntegrand integrandOf(double n, double p, double W, GPriorScale scale) {
  LogIntegrand f;
  f.alpha = (n - 1.0 - p) / 2.0;
  f.halfP = p / 2.0;
  f.gamma = 2.0;
  f.S = scale == GPriorScale::PerObservation ? n : 1.0;
  f.W = W;
  f.R2 = 1.0 - W;
  f.logConst = -std::log(f.S);  // (a - 2) / (2 S) with a = 4
  f.wholeHalves = -1;
  return f;
}

// The mode of the integrand and the second derivative there: Newton's method
// on the slope, kept inside a bracket that bisection shrinks whenever a
// Newton step would leave it. It stops as soon as the Newton step is below
// 1e-7, before the bracket is updated: from the root of the cubic that is
// usually the first point, where the slope is rounding noise whose sign
// would otherwise set the bracket on the wrong side of the mode and send
// bisection far away.
double findMode(const LogIntegrand& f, double lo, double hi, double start, double& curvature) {
  double t = std::min(std::max(start, lo), hi);
  for (int it = 0;; ++it) {
    double d1 = 0.0, d2 = 0.0;
    f.derivatives(t, d1, d2);
    if (!std::isfinite(d1)) return std::numeric_limits<double>::quiet_NaN();
    curvature = d2;
    if (d1 == 0.0 || (d2 < 0.0 && std::fabs(d1) < 1e-7 * -d2) || it == 199) break;
    if (d1 > 0.0) lo = t; else hi = t;
    if (hi - lo < 1e-9) break;
    double next = (d2 < 0.0) ? t - d1 / d2 : 0.5 * (lo + hi);
    if (!(next > lo && next < hi)) next = 0.5 * (lo + hi);
    t = next;
  }
  return t;
}

// sinh and cosh of u / k at the nodes u = i h of the rule, i = 0, ...,
// RULE_MAX_STEPS, the same for every integrand, and e^d for the largest
// width s (d = s k sinh(u / k)): flat peaks, common at small n, then need no
// exponential per step either.
struct RuleNode {
  double sinhU, coshU, expAtMaxWidth;
};

const std::vector<RuleNode>& ruleNodes() {
  static const std::vector<RuleNode> nodes = [] {
    std::vector<RuleNode> v(RULE_MAX_STEPS + 1);
    for (int i = 0; i <= RULE_MAX_STEPS; ++i) {
      const double u = i * (RULE_STEP / RULE_STRETCH);
      v[i] = {std::sinh(u), std::cosh(u),
              std::exp(RULE_MAX_WIDTH * RULE_STRETCH * std::sinh(u))};
    }
    return v;
  }();
  return nodes;
}

}  // namespace

double logBFRule(double n, double p, double W, GPriorScale scale) {
  const double NaN = std::numeric_limits<double>::quiet_NaN();
  // Beyond 1e12 observations n - 1 - p loses the digits the integrand needs.
  if (!(n >= 2.0 && n <= 1e12 && p >= 0.0 && p <= 1e12 && W > 0.0 && W <= 1.0)) {
    return NaN;
  }
  if (p == 0.0) return 0.0;
  LogIntegrand f = integrandOf(n, p, W, scale);
  f.wholeHalves = (p <= 16.0 && p == std::floor(p)) ? static_cast<int>(p) : -1;
  const double logW = std::log(W), logS = std::log(f.S);
  // The slope is positive below t = -50 and negative beyond the last joint
  // plus 50, so the mode lies between. Times (1 + g)(1 + W g)(S + g) the
  // slope is a cubic in g whose positive root starts Newton's method.
  const double lo = -50.0, hi = std::max(0.0, logS) - logW + 50.0;
  const double aR2 = f.alpha * f.R2, S = f.S;
  const double c3 = W * (1.0 - f.gamma - f.halfP);
  const double c2 = aR2 - f.halfP * W * (1.0 + S) - f.gamma * (1.0 + W) + S * W + 1.0 + W;
  const double c1 = aR2 * S - f.halfP * W * S - f.gamma + S * (1.0 + W) + 1.0;
  double root = 0.0, count = 0.0;
  posroot(c2 / c3, c1 / c3, S / c3, root, count);
  const double guess = (count >= 1.0 && root > 0.0 && std::isfinite(root)) ? std::log(root) : 0.0;
  double curv = 0.0;
  const double mode = findMode(f, lo, hi, guess, curv);
  if (!std::isfinite(mode)) return NaN;
  const double width = curv < 0.0 ? std::min(RULE_MAX_WIDTH, 1.0 / std::sqrt(-curv))
                                  : RULE_MAX_WIDTH;
  if (!(width > 0.0)) return NaN;
  const double gMode = std::exp(mode);
  const double top = f.valueAt(mode, gMode);
  if (!std::isfinite(top)) return NaN;
  f.relativeToMode(gMode);
  // Terms relative to the top; the sum starts with the node at the mode. The
  // two nodes m -+ d of a step share e^d.
  double total = 1.0;
  const double sk = width * RULE_STRETCH;
  const double stop = std::exp(-RULE_FALL);
  const std::vector<RuleNode>& nodes = ruleNodes();
  const bool maxWidth = width == RULE_MAX_WIDTH;
  bool open[2] = {true, true};
  for (int i = 1; i <= RULE_MAX_STEPS && (open[0] || open[1]); ++i) {
    const double sinhU = nodes[i].sinhU, coshU = nodes[i].coshU;
    const double d = sk * sinhU;
    const double ed = maxWidth ? nodes[i].expAtMaxWidth : std::exp(d);
    for (int side = 0; side < 2; ++side) {
      if (!open[side]) continue;
      const double g = side == 0 ? gMode / ed : gMode * ed;
      const double t = side == 0 ? mode - d : mode + d;
      const double term = f.ratioAt(t, g, top) * coshU;
      if (std::isnan(term)) return NaN;
      total += term;
      if (term < stop) open[side] = false;
    }
  }
  if (open[0] || open[1]) return NaN;
  return std::log(total * RULE_STEP * width) + top;
}

namespace {

// Terms of the 2F1 series that cost about as much as one logBFRule.
const double SERIES_TERMS_LIMIT = 400.0;

}  // namespace

double logBFhypergIntegral(double n, double p, double W) {
  if (!(n >= 2.0 && p >= 0.0 && W > 0.0 && W <= 1.0)) {
    return std::numeric_limits<double>::quiet_NaN();
  }
  if (p == 0.0) return 0.0;
  // 2F1((n-1)/2, 1; (p+4)/2; x): the ratio of consecutive terms is
  // (a + k) x / (c + k), so the terms grow until k ~ (a x - c) / (1 - x)
  // and then fall by about x per term: 37 / -log(x) more reach rounding.
  const double a = (n - 1.0) * 0.5, c = (4.0 + p) * 0.5, x = 1.0 - W;
  const double terms = std::max(0.0, (a * x - c) / W) + 37.0 / -std::log(x);
  if (x <= 0.9 && terms <= SERIES_TERMS_LIMIT) {
    double loss = 0.0;
    const double y = hyp2f1_series(a, 1.0, c, x, loss);
    if (std::isfinite(y) && y > 0.0 && loss < 1e-12) {
      return std::log(y) + std::log(2.0) - std::log(2.0 + p);
    }
  }
  return logBFRule(n, p, W, GPriorScale::Unit);
}

double logBFhypergLaplace(double n, double p, double W) {
  if (p == 0.0) return 0.0;
  return log_hyp2f1_laplace((n - 1.0) * 0.5, 1.0, (4.0 + p) * 0.5, 1.0 - W) +
         std::log(2.0) - std::log(2.0 + p);
}

double logBFhypergnLaplace(double n, double p, double W) {
  if (p == 0.0) return 0.0;
  const double k = p, w = W, h = 2.0, alpha = 4.0, dn = n;
  const double m = -w * (alpha - h + k);
  const double A1 =
      -((((k - h) * w - (1.0 - w)) * dn + (1.0 - w)) + k + (alpha - h) * (w + 1.0)) / m;
  const double A2 = ((dn - 1.0) * (1.0 - w) * dn - k * dn - alpha + ((w + 1.0) * dn + 1.0) * h) / m;
  const double A3 = 2.0 * dn / m;
  double ghat = 0.0, count = 0.0;
  posroot(A1, A2, A3, ghat, count);
  if (count != 1.0) return std::numeric_limits<double>::quiet_NaN();
  const double half = 0.5;
  const double L = half * ((dn - 1.0 - k) * std::log1p(ghat) - (dn - 1.0) * std::log1p(w * ghat) +
                           2.0 * std::log(ghat) - alpha * std::log1p(ghat / dn)) -
                   std::log(dn) + std::log(alpha * 0.5 - 1.0);
  const double J = half * ((dn - 1.0 - k) * ghat / ((1.0 + ghat) * (1.0 + ghat)) -
                           (dn - 1.0) * w * ghat / ((1.0 + w * ghat) * (1.0 + w * ghat)) -
                           alpha * dn * ghat / ((dn + ghat) * (dn + ghat)));
  return (1.8378770664093453 - std::log(-J)) * 0.5 + L;
}

double logBFIntegrand(double t, double n, double p, double W, GPriorScale scale) {
  LogIntegrand f = integrandOf(n, p, W, scale);
  // e^t overflows beyond 709; there the integrand is e^(-(p/2 + 1) t) times
  // what it is at 700, far below anything that matters.
  return t <= 700.0 ? f.value(t) : f.value(700.0) - (f.halfP + 1.0) * (t - 700.0);
}

double logBFhypergnRule(double n, double p, double R2) {
  if (!(R2 >= 0.0 && R2 < 1.0) || !std::isfinite(n) || !std::isfinite(p)) {
    return std::numeric_limits<double>::quiet_NaN();
  }
  return logBFRule(n, p, 1.0 - R2, GPriorScale::PerObservation);
}

void posroot(double a, double b, double c, double& root, double& count) {
  root = 0.0;
  count = 0.0;
  const double Q = (a * a - 3.0 * b) / 9.0;
  const double a3 = a * a * a;
  const double R = (a3 + a3 - 9.0 * a * b + 27.0 * c) / 54.0;
  const double D = R * R - Q * Q * Q;
  if (D >= 0.0) {
    const double s = std::sqrt(D);
    const double A = (R >= 0.0) ? -std::cbrt(R + s) : -std::cbrt(R - s);
    const double B = (A == 0.0) ? 0.0 : Q / A;
    const double x = A + B - a / 3.0;
    root = x;
    if (x >= 0.0) count = 1.0;
  } else {
    const double theta = std::acos(R / std::sqrt(Q * Q * Q));
    const double t = -2.0 * std::sqrt(Q);
    const double twoPi = 6.283185307179586;
    const double xs[3] = {t * std::cos(theta / 3.0) - a / 3.0,
                          t * std::cos((theta + twoPi) / 3.0) - a / 3.0,
                          t * std::cos((theta - twoPi) / 3.0) - a / 3.0};
    for (double x : xs) {
      if (x >= 0.0) {
        count += 1.0;
        root = x;
      }
    }
  }
}

double lik_null_HG(double g, double R2, int n, int k, double alpha,
                   int gpower) {
  const double dn = n, dk = k;
  return 0.5 * ((dn - 1.0 - dk) * std::log(1.0 + g) -
                (dn - 1.0) * std::log(1.0 + (1.0 - R2) * g) +
                2.0 * gpower * std::log(g) - alpha * std::log(1.0 + g / dn)) -
         std::log(dn) + std::log(alpha * 0.5 - 1.0);
}

double info_null_HG(double g, double R2, int n, int k, double alpha) {
  const double dn = n, dk = k;
  return 0.5 * ((dn - 1.0 - dk) * g / R_pow_di(1.0 + g, 2) -
                (dn - 1.0) * (1.0 - R2) * g / R_pow_di(1.0 + (1.0 - R2) * g, 2) -
                alpha * dn * g / R_pow_di(dn + g, 2));
}

double LogBF_Hg_null(double R2, int n, int d, double alpha, int gpower) {
  const double k = d - 1.0;
  const double w = 1.0 - R2;
  const double h = 2.0 * gpower;
  const double dn = n;
  const double m = -w * (alpha - h + k);
  const double A1 =
      -((((k - h) * w - (1.0 - w)) * dn + (1.0 - w)) + k + (alpha - h) * (w + 1.0)) /
      m;
  const double A2 =
      ((dn - 1.0) * (1.0 - w) * dn - k * dn - alpha + ((w + 1.0) * dn + 1.0) * h) /
      m;
  const double A3 = 2.0 * dn * gpower / m;

  double ghat = 0.0, count = 0.0;
  posroot(A1, A2, A3, ghat, count);
  if (count != 1.0) {
    rWarning(count == 0.0 ? "\n No positive roots\n"
                         : "\n More than one positive root\n");
    return R_NaN;
  }
  if (k == 0.0) return 0.0;
  const double L = lik_null_HG(ghat, R2, n, d - 1, alpha, gpower);
  const double J = info_null_HG(ghat, R2, n, d - 1, alpha);
  return (1.8378770664093453 - std::log(-J)) * 0.5 + L;
}

}  // namespace quillmoor
