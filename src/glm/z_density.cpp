// The conditional marginal density of z with its IWLS restart, the Laplace
// step over the coefficients and the higher-order correction.
#include "glm/z_density.h"

#include <Rmath.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <sstream>
#include <stdexcept>
#include <string>

#include "boundary/convert.h"
#include "numerics/linalg.h"

namespace quillmoor {

namespace {

// out[m] += a * x[m] for m < len, in blocks of four that the compiler
// turns into vector instructions (the arrays do not overlap).
inline void addScaled(double* __restrict out, double a,
                      const double* __restrict x, int len) {
  int m = 0;
  for (; m + 4 <= len; m += 4) {
    out[m] += a * x[m];
    out[m + 1] += a * x[m + 1];
    out[m + 2] += a * x[m + 2];
    out[m + 3] += a * x[m + 3];
  }
  for (; m < len; ++m) out[m] += a * x[m];
}

// out[m] += sum_r a[r] x[r][m] for m < len over kRowGroup = 4 rows: the
// rows' terms per load and store of out, two entries at a time in the
// compiler's vector type (more rows spill registers).
constexpr int kRowGroup = 4;
typedef double Pair __attribute__((vector_size(16)));
inline Pair loadPair(const double* x) {
  Pair v;
  std::memcpy(&v, x, sizeof(v));
  return v;
}
inline void addScaledGroup(double* __restrict out, const double* a,
                           const double* const* x, int offset, int len) {
  const double* __restrict x0 = x[0] + offset;
  const double* __restrict x1 = x[1] + offset;
  const double* __restrict x2 = x[2] + offset;
  const double* __restrict x3 = x[3] + offset;
  const double a0 = a[0], a1 = a[1], a2 = a[2], a3 = a[3];
  int m = 0;
  for (; m + 2 <= len; m += 2) {
    Pair o = loadPair(out + m);
    o += (a0 * loadPair(x0 + m) + a1 * loadPair(x1 + m)) +
         (a2 * loadPair(x2 + m) + a3 * loadPair(x3 + m));
    std::memcpy(out + m, &o, sizeof(o));
  }
  if (m < len) out[m] += (a0 * x0[m] + a1 * x1[m]) + (a2 * x2[m] + a3 * x3[m]);
}

// A double as printf's %g writes it, with "nan" for every NaN.
std::string formatDouble(double x) {
  if (std::isnan(x)) return "nan";
  char buffer[64];
  std::snprintf(buffer, sizeof(buffer), "%g", x);
  return buffer;
}

// Rows i0, ..., i0 + b - 1 of the column-major nObs x p design X, each
// solved by the lower triangular factor L: row r of `block` becomes
// L^-1 x_(i0 + r), whose squared norm is x' H^-1 x for H = L L'.
void solveRowBlock(const double* X, int nObs, int p, const arma::mat& L, int i0, int b,
                   std::vector<double>& block) {
  for (int r = 0; r < b; ++r) {
    for (int c = 0; c < p; ++c) {
      block[static_cast<std::size_t>(r) * p + c] = X[static_cast<std::size_t>(c) * nObs + i0 + r];
    }
  }
  trsRaw(false, false, p, b, L.memptr(), p, block.data(), p);
}

}  // namespace

void NegLogUnnormZDens::reportDroppedCorrections() {
  if (droppedCorrections == 0) return;
  droppedCorrections = 0;
  rWarning(
      "the higher-order correction of the Laplace approximation was left out "
      "for some values of g of a model, where it would have made the "
      "approximation negative (a sign that the approximation is poor there, "
      "as near separation or with very few events)");
}

NegLogUnnormZDens::NegLogUnnormZDens(const ModelPar& model_,
                                     const GlmModelData& data_, bool debug_,
                                     bool higherOrderCorrection_,
                                     unsigned int nIter_,
                                     const std::vector<int>* nonZero)
    : model(model_),
      data(data_),
      iwls(model_, data_, false, 1.4901161193847656e-08, debug_, nonZero),
      debug(debug_),
      higherOrderCorrection(higherOrderCorrection_),
      nIter(nIter_) {}

double NegLogUnnormZDens::operator()(double z, double tolerance) {
  return guardedEvaluate(z, tolerance);
}

double NegLogUnnormZDens::guardedEvaluate(double z, double tolerance) {
  if (debug) {
    Rprintf("\nNegLogUnnormZDens: Computing function call NegLogUnnormZDens(%f) ...",
            z);
  }
  const double g = std::exp(z);
  if (g == 0.0) throw std::domain_error("g numerically zero");
  try {
    return evaluate(z, g, tolerance);
  } catch (const std::domain_error& error) {
    if (debug) {
      Rprintf("For z=%f, the density value could not be computed because\n%s",
              z, error.what());
    }
    char buffer[96];
    std::snprintf(buffer, sizeof(buffer), "for z=%f", z);
    rWarning(std::string(buffer) +
             ", the density value could not be computed for the following "
             "model:\n" +
             model.print() + "\nCheck for near-collinearity of covariates.");
    return R_NaN;
  }
}

arma::vec NegLogUnnormZDens::tangentRhs(const arma::vec& coefs,
                                        double g) const {
  const int nLin = iwls.nLin;
  arma::vec rhs(iwls.nCoefs, arma::fill::zeros);
  if (nLin > 0) {
    const arma::mat A =
        arma::symmatl(iwls.unscaledPriorPrec.submat(1, 1, nLin, nLin));
    rhs.subvec(1, nLin) = A * coefs.subvec(1, nLin) / g;
  }
  return rhs;
}

double NegLogUnnormZDens::logZPrior(double z) const {
  return data.gPrior->logDens(std::exp(z)) + z;
}

namespace {

// d mu / d eta and its derivative in eta, with the clamps of the links (a
// clamped quantity is constant, so its derivative is 0).
void linkDerivatives(LinkType link, double eta, double& mu, double& m,
                     double& dm) {
  const double eps = 2.220446049250313e-16;
  switch (link) {
    case LinkType::logit:
      if (eta < -30.0 || eta > 30.0) {
        mu = eta < 0.0 ? 2.2204460492503126e-16 : 0.9999999999999998;
        m = eps;
        dm = 0.0;
      } else {
        const double e = std::exp(eta);
        mu = e / (1.0 + e);
        m = e / ((1.0 + e) * (1.0 + e));
        dm = m * (1.0 - 2.0 * mu);
      }
      return;
    case LinkType::probit: {
      const double thresh = 8.125890664701906;
      mu = Rf_pnorm5(std::fmin(std::fmax(eta, -thresh), thresh), 0.0, 1.0, 1, 0);
      const double d = Rf_dnorm4(eta, 0.0, 1.0, 0);
      m = std::fmax(d, eps);
      dm = d > eps ? -eta * d : 0.0;
      return;
    }
    case LinkType::cloglog: {
      mu = std::fmax(std::fmin(-std::expm1(-std::exp(eta)), 1.0 - eps), eps);
      const double e = std::exp(std::fmin(eta, 700.0));
      const double d = e * std::exp(-e);
      m = std::fmax(d, eps);
      dm = d > eps ? d * (1.0 - e) : 0.0;
      return;
    }
    case LinkType::log: {
      const double e = std::exp(eta);
      mu = std::fmax(e, eps);
      m = mu;
      dm = e > eps ? e : 0.0;
      return;
    }
    case LinkType::identity:
      mu = eta;
      m = 1.0;
      dm = 0.0;
      return;
    case LinkType::inverse:
      mu = 1.0 / eta;
      m = (-1.0 / eta) / eta;
      dm = 2.0 / (eta * eta * eta);
      return;
  }
}

// Variance function and its derivative in mu.
void varianceDerivatives(FamilyType family, double mu, double& v, double& dv) {
  switch (family) {
    case FamilyType::binomial:
      v = (1.0 - mu) * mu;
      dv = 1.0 - 2.0 * mu;
      return;
    case FamilyType::poisson:
      v = mu;
      dv = 1.0;
      return;
    case FamilyType::gaussian:
      v = 1.0;
      dv = 0.0;
      return;
  }
}

}  // namespace

arma::vec NegLogUnnormZDens::startCoefs(double z) const {
  // The second-order Taylor expansion of the path of the mode at the
  // converged z nearest to z.
  const Solution* nearest = nullptr;
  for (const Solution& s : solutions) {
    if (nearest == nullptr || std::fabs(s.z - z) < std::fabs(nearest->z - z)) {
      nearest = &s;
    }
  }
  const double h = z - nearest->z;
  return nearest->coefs + h * nearest->tangent + (0.5 * h * h) * nearest->curve;
}

double NegLogUnnormZDens::evaluate(double z, double g, double tolerance) {
  unsigned int n;
  if (nextStart != nullptr) {
    const arma::vec start = *nextStart;
    nextStart = nullptr;
    n = iwls.startFromCoefs(nIter, g, start, tolerance);
  } else if (!solutions.empty()) {
    n = iwls.startFromCoefs(nIter, g, startCoefs(z), tolerance);
  } else {
    n = iwls.startWithLastLinPred(nIter, g);
  }
  totalIwlsIterations += n - 1;
  bool converged = n <= nIter;
  lastConverged = converged;
  if (!converged) {
    n = iwls.startWithNewLinPred(2 * nIter, g, data.linPredStart);
    totalIwlsIterations += n - 1;
    converged = n <= 2 * nIter;
    lastConverged = converged;
    if (!converged) {
      if (debug) {
        Rprintf("\nnNegLogUnnormZDens: IWLS did not converge in %d iterations "
                "(even after restart)!",
                static_cast<int>(2 * nIter));
      }
      // Plain IWLS overshoots here (for instance a cloglog fit whose rows
      // sit where the log-likelihood is nearly flat), and its last iterate
      // may lie far from the mode: shortened steps from the nearest
      // converged mode, or from zero, reach it.
      const arma::vec start = solutions.empty() ? arma::vec(iwls.nCoefs, arma::fill::zeros)
                                                : startCoefs(z);
      n = iwls.startDamped(4 * nIter, g, z, start, tolerance);
      totalIwlsIterations += n - 1;
      converged = n <= 4 * nIter;
      lastConverged = converged;
    }
  }
  if (debug) {
    Rprintf("\nNegLogUnnormZDens: finished after %d IWLS iterations",
            static_cast<int>(n));
  }

  // The log posterior at the coefficients the last iteration started from,
  // with the log-likelihood of its pass: at convergence within the
  // tolerance of the mode, and no further pass over the data.
  double logPost = iwls.lastStartLogUnPosteriorDens(z);
  if (std::isnan(logPost)) {
    logPost = iwls.computeLogUnPosteriorDens(Parameter(iwls.results.coefs, z));
  } else if (iwls.decrementTolerance > 0.0 && std::isfinite(iwls.lastDecrement)) {
    // The maximum of the quadratic model of that pass lies half the Newton
    // decrement above it; with the looser test of the decrement this keeps
    // the error of the maximum of the order of the decrement^(3/2).
    logPost += 0.5 * iwls.lastDecrement;
  }
  double f = 0.5 * iwls.results.logPrecDet - iwls.nCoefs * M_LN_SQRT_2PI -
             logPost;

  uncorrected = f;
  if (observedInformation) {
    double logDetGap = 0.0, c = 0.0;
    observedLaplaceTerms(z, logDetGap, c);
    f += 0.5 * logDetGap;
    if (debug && higherOrderCorrection) {
      Rprintf("\nNegLogUnnormZDens: Higher-order correction factor is %f",
              1.0 + c);
    }
    const double ratio =
        higherOrderCorrection ? quadratureLogRatio(z, correctionMagnitude) : R_NaN;
    if (!std::isnan(ratio)) {
      f -= ratio;
    } else if (c > -1.0) {
      f -= std::log1p(c);
    } else {
      ++droppedCorrections;
    }
  } else if (higherOrderCorrection && data.canonicalLink) {
    const double c = higherOrderCorrectionTerm();
    if (debug) {
      Rprintf("\nNegLogUnnormZDens: Higher-order correction factor is %f",
              1.0 + c);
    }
    if (c > -1.0) {
      f -= std::log1p(c);
    } else {
      ++droppedCorrections;
    }
  }

  if (!std::isfinite(f)) {
    throw std::domain_error("NegLogUnnormZDens() got non-finite result " +
                            formatDouble(f) + " for z=" + formatDouble(z));
  }
  if (converged && !trackModePath && !iwls.isNullModel) {
    // The mode alone: the start of a damped refit should plain IWLS fail.
    const arma::vec none(iwls.nCoefs, arma::fill::zeros);
    solutions.push_back(Solution{z, iwls.results.coefs, none, none});
  } else if (converged && !iwls.isNullModel) {
    // The tangent t = H^-1 K beta of the path of the mode, and its second
    // derivative, from differentiating H t = K beta once more:
    // H t' = 2 K t - K beta - X' (dw/deta s^2), s = X t (the expected
    // information stands in for the observed one of non-canonical links;
    // this is only a start).
    const arma::mat& L = iwls.results.qFactor;
    const arma::vec kb = tangentRhs(iwls.results.coefs, g);
    arma::vec tangent = kb;
    potrs(false, L, tangent);
    const arma::vec s = iwls.design * tangent;
    arma::vec ws(iwls.nObs);
    for (unsigned int i = 0; i < iwls.nObs; ++i) {
      double mu = 0.0, m = 0.0, dm = 0.0, v = 0.0, dv = 0.0;
      linkDerivatives(data.linkType, iwls.results.linPred[i], mu, m, dm);
      varianceDerivatives(data.familyType, mu, v, dv);
      const double a = iwls.invSqrtDispersions[i] * iwls.invSqrtDispersions[i];
      ws[i] = (2.0 * m * dm * v - m * m * m * dv) / (v * v) * a * s[i] * s[i];
    }
    arma::vec curve = 2.0 * tangentRhs(tangent, g) - kb - iwls.design.t() * ws;
    potrs(false, L, curve);
    if (tangent.is_finite() && curve.is_finite()) {
      solutions.push_back(Solution{z, iwls.results.coefs, tangent, curve});
    }
  }
  return f;
}


bool NegLogUnnormZDens::valueAndDerivatives(double z, double& f, double& f0,
                                            double& d1, double& d2) {
  f = guardedEvaluate(z, 0.0);
  f0 = uncorrected;
  d1 = d2 = R_NaN;
  if (!std::isfinite(f) || iwls.isNullModel) return false;
  const double g = std::exp(z);
  const int p = iwls.nCoefs;
  const int nLin = iwls.nLin;
  const int nObs = static_cast<int>(iwls.nObs);
  const arma::mat& L = iwls.results.qFactor;
  const arma::vec& beta = iwls.results.coefs;

  // Per observation: dw/deta of the weight w = m^2 / (V phi_i), and the
  // difference r between the expected and the observed information,
  // a_i (y_i - mu_i) d(m/V)/deta with a_i = 1 / phi_i (0 for canonical
  // links and the Gaussian identity).
  dWeight.set_size(nObs);
  infoGap.set_size(nObs);
  const arma::vec& y = data.distribution->y;
  const bool exactInfo =
      data.canonicalLink || (data.familyType == FamilyType::gaussian &&
                             data.linkType == LinkType::identity);
  for (int i = 0; i < nObs; ++i) {
    double mu = 0.0, m = 0.0, dm = 0.0, v = 0.0, dv = 0.0;
    linkDerivatives(data.linkType, iwls.results.linPred[i], mu, m, dm);
    varianceDerivatives(data.familyType, mu, v, dv);
    const double a = iwls.invSqrtDispersions[i] * iwls.invSqrtDispersions[i];
    dWeight[i] = (2.0 * m * dm * v - m * m * m * dv) / (v * v) * a;
    infoGap[i] = exactInfo ? 0.0 : a * (y[i] - mu) * (dm / v - m * m * dv / (v * v));
  }

  // K beta, the tangent t = Hobs^-1 K beta of the mode and q = beta_L' A
  // beta_L. Hobs = H - X' diag(r) X is the observed information; its solve
  // refines the one with the factor of H (stopped if it does not contract).
  const arma::vec kb = tangentRhs(beta, g);
  arma::vec t = kb;
  potrs(false, L, t);
  if (!exactInfo) {
    const arma::mat Lt = arma::trimatl(L);
    double lastNorm = std::numeric_limits<double>::infinity();
    for (int k = 0; k < 30; ++k) {
      const arma::vec xt = iwls.design * t;
      arma::vec residual = kb - Lt * (Lt.t() * t) +
                           iwls.design.t() * (infoGap % xt);
      potrs(false, L, residual);
      const double norm = arma::norm(residual, "inf");
      if (!(norm < lastNorm)) break;
      t += residual;
      lastNorm = norm;
      if (norm <= 1e-12 * (1.0 + arma::norm(t, "inf"))) break;
    }
  }
  const double q = g * arma::dot(beta, kb);
  const double kbt = arma::dot(kb, t);

  // tr(H^-1 K) = |L^-1 E|^2 / g and tr((H^-1 K)^2) = |E' H^-1 E|^2 / g^2,
  // with E E' the linear block A of the prior precision.
  arma::mat E(p, nLin, arma::fill::zeros);
  E.rows(1, nLin) = arma::trimatl(iwls.linPrecChol);
  trs(false, false, L, E);
  const double tr1 = arma::accu(E % E) / g;
  const arma::mat EtE = E.t() * E;
  const double tr2 = arma::accu(EtE % EtE) / (g * g);

  // Trace term of the weights: sum_i h_i (dw_i / d eta_i) s_i with the
  // leverages h_i = x_i' H^-1 x_i and s = X t, the change of the linear
  // predictor with z.
  const arma::vec s = iwls.design * t;
  const double* X = iwls.design.memptr();
  const int B = 128;
  block.resize(static_cast<std::size_t>(B) * p);
  double trW = 0.0;
  for (int i0 = 0; i0 < nObs; i0 += B) {
    const int b = std::min(B, nObs - i0);
    solveRowBlock(X, nObs, p, L, i0, b, block);
    for (int r = 0; r < b; ++r) {
      const double* a = block.data() + static_cast<std::size_t>(r) * p;
      double h = 0.0;
      for (int c = 0; c < p; ++c) h += a[c] * a[c];
      trW += h * dWeight[i0 + r] * s[i0 + r];
    }
  }

  // The prior of z by central differences (it may be an R function).
  const double h = 1e-4;
  const double pMinus = logZPrior(z - h), p0 = logZPrior(z),
               pPlus = logZPrior(z + h);
  const double prior1 = (pPlus - pMinus) / (2.0 * h);
  const double prior2 = (pPlus - 2.0 * p0 + pMinus) / (h * h);

  d1 = 0.5 * trW - 0.5 * tr1 + 0.5 * nLin - 0.5 * q / g - prior1;
  d2 = 0.5 * tr1 - 0.5 * tr2 + 0.5 * q / g - kbt - prior2;
  if (debug) {
    Rprintf("\nNegLogUnnormZDens: derivatives at z=%f: %g, %g", z, d1, d2);
  }
  return std::isfinite(d1) && std::isfinite(d2);
}

void correctionCumulants(FamilyType family, double mu, double& k3, double& k4,
                         double& k6) {
  if (family == FamilyType::binomial) {
    const double k2 = mu * (1.0 - mu);
    k3 = k2 * (1.0 - 2.0 * mu);
    k4 = k2 * (1.0 - 6.0 * k2);
    k6 = k4 * (1.0 - 12.0 * k2) - 12.0 * k3 * k3;
  } else if (family == FamilyType::poisson) {
    k3 = k4 = k6 = mu;
  } else {
    throw std::invalid_argument("Higher order correction not implemented for this family.");
  }
}

double NegLogUnnormZDens::higherOrderCorrectionTerm() const {
  double k3, k4, k6;
  correctionCumulants(data.familyType, 0.5, k3, k4, k6);  // checks the family
  const arma::mat& L = iwls.results.qFactor;
  const int p = iwls.nCoefs;
  const int nObs = static_cast<int>(iwls.nObs);
  const double* X = iwls.design.memptr();
  // Blocks of rows: column r of the solve is L^-1 x_r for row x_r of the
  // design, so its squared norm is x_r' H^-1 x_r.
  const int B = 128;
  std::vector<double> solved(static_cast<std::size_t>(B) * p);
  arma::vec k3d(nObs);
  double S4 = 0.0, S6 = 0.0;
  for (int i0 = 0; i0 < nObs; i0 += B) {
    const int b = std::min(B, nObs - i0);
    solveRowBlock(X, nObs, p, L, i0, b, solved);
    for (int r = 0; r < b; ++r) {
      const int i = i0 + r;
      const double* a = solved.data() + static_cast<std::size_t>(r) * p;
      double d = 0.0;
      for (int c = 0; c < p; ++c) d += a[c] * a[c];
      double mu = 0.0, m = 0.0, dm = 0.0;
      linkDerivatives(data.linkType, iwls.results.linPred[i], mu, m, dm);
      correctionCumulants(data.familyType, mu, k3, k4, k6);
      k3d[i] = k3 * d;
      S4 += k4 * d * d;
      S6 += k6 * d * d * d;
    }
  }
  // t = sum_i k3_i d_i x_i, then q = t' H^-1 t.
  arma::vec t = iwls.design.t() * k3d;
  trs(false, false, L, t);
  const double q = arma::dot(t, t);
  return 0.20833333333333334 * q +
         (-0.125 * S4 - 0.020833333333333332 * S6);
}

}  // namespace quillmoor

namespace quillmoor {

namespace {

// Truncated Taylor series in t of a function at eta + t: coefficient k is
// the k-th derivative over k!.
constexpr int kJetOrder = 4;
typedef std::array<double, kJetOrder + 1> Jet;

Jet jetProduct(const Jet& a, const Jet& b) {
  Jet r{};
  for (int k = 0; k <= kJetOrder; ++k) {
    for (int j = 0; j <= k; ++j) r[k] += a[j] * b[k - j];
  }
  return r;
}

// exp of a jet, with exp(w[0]) given (so that expm1 can keep its own
// constant term).
Jet jetExp(const Jet& w, double e0) {
  Jet r{};
  r[0] = e0;
  for (int k = 1; k <= kJetOrder; ++k) {
    double sum = 0.0;
    for (int j = 1; j <= k; ++j) sum += j * w[j] * r[k - j];
    r[k] = sum / k;
  }
  return r;
}

// log of a jet with a positive constant term.
Jet jetLog(const Jet& f) {
  Jet r{};
  r[0] = std::log(f[0]);
  for (int k = 1; k <= kJetOrder; ++k) {
    double sum = 0.0;
    for (int j = 1; j < k; ++j) sum += j * r[j] * f[k - j];
    r[k] = (f[k] - sum / k) / f[0];
  }
  return r;
}

// The jets of mu and log mu, and of log(1 - mu) where `complement`, for a
// link other than the logit at eta; false where the link clamps mu (its
// derivatives are then 0) or mu leaves the range of the family.
bool linkJets(LinkType link, double eta, bool complement, Jet& mu, Jet& logMu,
              Jet& logOneMinusMu) {
  const double eps = 2.220446049250313e-16;
  switch (link) {
    case LinkType::probit: {
      const double thresh = 8.125890664701906;
      if (!(std::fabs(eta) < thresh)) return false;
      // phi(eta + t) = phi(eta) exp(-eta t - t^2 / 2).
      Jet w{};
      w[1] = -eta;
      w[2] = -0.5;
      const Jet phi = jetExp(w, Rf_dnorm4(eta, 0.0, 1.0, 0));
      Jet lower{}, upper{};
      lower[0] = Rf_pnorm5(eta, 0.0, 1.0, 1, 0);
      upper[0] = Rf_pnorm5(eta, 0.0, 1.0, 0, 0);
      for (int k = 1; k <= kJetOrder; ++k) {
        lower[k] = phi[k - 1] / k;
        upper[k] = -lower[k];
      }
      mu = lower;
      logMu = jetLog(lower);
      if (complement) logOneMinusMu = jetLog(upper);
      return true;
    }
    case LinkType::cloglog: {
      const double e = std::exp(eta);
      if (!(e * std::exp(-e) > eps)) return false;
      Jet minus{};
      double factorial = 1.0;
      for (int k = 0; k <= kJetOrder; ++k) {
        if (k > 0) factorial *= k;
        minus[k] = -e / factorial;
      }
      // 1 - mu = exp(-exp(eta)); mu = -expm1(-exp(eta)).
      const Jet survivor = jetExp(minus, std::exp(-e));
      for (int k = 0; k <= kJetOrder; ++k) mu[k] = -survivor[k];
      mu[0] = -std::expm1(-e);
      logMu = jetLog(mu);
      if (complement) logOneMinusMu = minus;
      return true;
    }
    case LinkType::log: {
      const double e = std::exp(eta);
      if (!(e > eps)) return false;
      Jet w{};
      w[1] = 1.0;
      mu = jetExp(w, e);
      logMu = Jet{};
      logMu[0] = eta;
      logMu[1] = 1.0;
      if (complement) {
        if (!(e < 1.0)) return false;
        Jet oneMinus{};
        for (int k = 0; k <= kJetOrder; ++k) oneMinus[k] = -mu[k];
        oneMinus[0] = -std::expm1(eta);
        logOneMinusMu = jetLog(oneMinus);
      }
      return true;
    }
    case LinkType::identity:
    case LinkType::inverse: {
      mu = Jet{};
      if (link == LinkType::identity) {
        mu[0] = eta;
        mu[1] = 1.0;
      } else {
        // 1 / (eta + t) = sum_k (-t)^k / eta^(k + 1).
        double power = 1.0 / eta;
        for (int k = 0; k <= kJetOrder; ++k) {
          mu[k] = (k % 2 == 0 ? 1.0 : -1.0) * power;
          power /= eta;
        }
      }
      if (mu[0] > 0.0) logMu = jetLog(mu);
      if (complement) {
        if (!(mu[0] > 0.0 && mu[0] < 1.0)) return false;
        Jet oneMinus{};
        for (int k = 0; k <= kJetOrder; ++k) oneMinus[k] = -mu[k];
        oneMinus[0] = 1.0 - mu[0];
        logOneMinusMu = jetLog(oneMinus);
      }
      return true;
    }
    case LinkType::logit:
      break;
  }
  return false;
}

}  // namespace

void logLikDerivatives(FamilyType family, LinkType link, double y, double a,
                       double eta, double& l2, double& l3, double& l4) {
  l2 = l3 = l4 = 0.0;
  // The canonical links in closed form: l = a (y theta - b(theta)) with
  // theta = eta, so the derivatives are -a times the cumulants.
  if (family == FamilyType::binomial && link == LinkType::logit) {
    if (eta < -30.0 || eta > 30.0) return;
    const double mu = 1.0 / (1.0 + std::exp(-eta));
    const double v = mu * (1.0 - mu);
    l2 = -a * v;
    l3 = -a * v * (1.0 - 2.0 * mu);
    l4 = -a * v * (1.0 - 6.0 * v);
    return;
  }
  if (family == FamilyType::poisson && link == LinkType::log) {
    const double mu = std::exp(eta);
    if (!(mu > 2.220446049250313e-16)) return;
    l2 = l3 = l4 = -a * mu;
    return;
  }
  Jet mu{}, logMu{}, logOneMinusMu{};
  const bool binomial = family == FamilyType::binomial;
  if (!linkJets(link, eta, binomial, mu, logMu, logOneMinusMu)) return;
  Jet l{};
  switch (family) {
    case FamilyType::binomial:
      for (int k = 1; k <= kJetOrder; ++k) {
        if (y != 0.0) l[k] += y * logMu[k];
        if (y != 1.0) l[k] += (1.0 - y) * logOneMinusMu[k];
      }
      break;
    case FamilyType::poisson:
      if (!(mu[0] > 0.0)) return;
      for (int k = 1; k <= kJetOrder; ++k) {
        l[k] = (y != 0.0 ? y * logMu[k] : 0.0) - mu[k];
      }
      break;
    case FamilyType::gaussian: {
      Jet r = mu;
      for (double& c : r) c = -c;
      r[0] += y;
      const Jet square = jetProduct(r, r);
      for (int k = 1; k <= kJetOrder; ++k) l[k] = -0.5 * square[k];
      break;
    }
  }
  l2 = 2.0 * a * l[2];
  l3 = 6.0 * a * l[3];
  l4 = 24.0 * a * l[4];
}

double NegLogUnnormZDens::quadratureLogRatio(double z, double magnitude) {
  if (!coefficientQuadrature || !observedInformation || iwls.isNullModel ||
      !quadrature.applies(magnitude, iwls.nCoefs, static_cast<int>(iwls.nObs))) {
    return R_NaN;
  }
  const double ratio = quadrature.logRatio(
      iwls, observedFactor.n_elem > 0 ? observedFactor : iwls.results.qFactor, z);
  if (debug) {
    Rprintf("\nNegLogUnnormZDens: integral over the coefficients, log ratio %f", ratio);
  }
  return ratio;
}

void NegLogUnnormZDens::observedLaplaceTerms(double z, double& logDetGap,
                                             double& c) {
  logDetGap = 0.0;
  c = 0.0;
  correctionMagnitude = 0.0;
  logDetGradient.reset();
  const int p = iwls.nCoefs;
  const int nObs = static_cast<int>(iwls.nObs);
  const arma::vec& y = data.distribution->y;
  const arma::vec& eta = iwls.results.linPred;
  l3Values.set_size(nObs);
  l4Values.set_size(nObs);
  // The observed information H - X' diag(gap) X, gap the expected weight
  // less the negative second derivative (0 for the canonical links and the
  // Gaussian identity).
  const bool exact = data.canonicalLink ||
                     (data.familyType == FamilyType::gaussian &&
                      data.linkType == LinkType::identity);
  // The expected information is the observed one, and without the
  // correction nothing else is asked for.
  if (exact && !higherOrderCorrection) {
    observedFactor.reset();
    return;
  }
  arma::vec gap(nObs, arma::fill::zeros);
  // The derivatives in eta of the expected weights a m^2 / V (for the
  // gradient of the log determinant).
  if (!exact) weightSlopes.set_size(nObs);
  for (int i = 0; i < nObs; ++i) {
    const double a = iwls.invSqrtDispersions[i] * iwls.invSqrtDispersions[i];
    double l2 = 0.0;
    logLikDerivatives(data.familyType, data.linkType, y[i], a, eta[i], l2,
                      l3Values[i], l4Values[i]);
    if (!exact) {
      double mu = 0.0, m = 0.0, dm = 0.0, v = 0.0, dv = 0.0;
      linkDerivatives(data.linkType, eta[i], mu, m, dm);
      varianceDerivatives(data.familyType, mu, v, dv);
      gap[i] = a * m * m / v + l2;
      weightSlopes[i] = a * (2.0 * m * dm * v - m * m * m * dv) / (v * v);
    }
  }
  arma::mat observed;
  const arma::mat* factor = &iwls.results.qFactor;
  observedFactor.reset();
  if (!exact && arma::any(gap != 0.0)) {
    const arma::mat Lt = arma::trimatl(iwls.results.qFactor);
    observed = Lt * Lt.t() - iwls.design.t() * (iwls.design.each_col() % gap);
    observed = arma::symmatl(observed);
    try {
      potrf(false, observed);
      double logDet = 0.0;
      for (int j = 0; j < p; ++j) logDet += std::log(observed(j, j));
      logDetGap = 2.0 * logDet - iwls.results.logPrecDet;
      factor = &observed;
      observedFactor = observed;
    } catch (const std::domain_error&) {
      // The observed information is not positive definite at this mode
      // (far from the data): the expected one stands in.
      logDetGap = 0.0;
    }
  }
  if (!higherOrderCorrection) return;

  // Blocks of rows: column r of the solve is a_r = L^-1 x_r, so that
  // d_r = |a_r|^2 and x_r' H^-1 x_s = a_r' a_s; the cubic term is the
  // squared norm of the symmetric tensor sum_r l3_r a_r (x) a_r (x) a_r,
  // kept for i <= j <= k and counted with the number of its permutations.
  const arma::mat& L = *factor;
  const double* X = iwls.design.memptr();
  const int B = 128;
  block.resize(static_cast<std::size_t>(B) * p);
  const std::size_t nTensor =
      static_cast<std::size_t>(p) * (p + 1) * (p + 2) / 6;
  // The cubic term costs p^3 / 6 per row. Beyond kCubicBudget operations
  // per value of z it is formed exactly only at values of z more than
  // kCubicReach from those where it was; elsewhere its ratio to q (which
  // changes slowly with z) is taken from the nearest of them.
  const double kCubicBudget = 2e5;
  const double kCubicReach = 1.0;
  const CubicRatio* nearest = nullptr;
  if (static_cast<double>(nTensor) * nObs > kCubicBudget) {
    for (const CubicRatio& r : cubicRatios) {
      if (std::fabs(r.z - z) <= kCubicReach &&
          (nearest == nullptr || std::fabs(r.z - z) < std::fabs(nearest->z - z))) {
        nearest = &r;
      }
    }
  }
  const bool exactCubic = nearest == nullptr;
  tensor.zeros(exactCubic ? nTensor : 0);
  arma::vec t(p, arma::fill::zeros);
  // For the other links, sum_i d_i w'_i x_i with the expected weights' slopes.
  arma::vec slopeSum(exact ? 0 : p, arma::fill::zeros);
  double S4 = 0.0;
  // The rows of a block with l3 != 0, whose tensor terms are added
  // kRowGroup at a time.
  std::vector<const double*> rows;
  rows.reserve(B);
  std::vector<double> scales;
  scales.reserve(B);
  for (int i0 = 0; i0 < nObs; i0 += B) {
    const int b = std::min(B, nObs - i0);
    solveRowBlock(X, nObs, p, L, i0, b, block);
    rows.clear();
    scales.clear();
    for (int r = 0; r < b; ++r) {
      const int i = i0 + r;
      const double* av = block.data() + static_cast<std::size_t>(r) * p;
      double d = 0.0;
      for (int col = 0; col < p; ++col) d += av[col] * av[col];
      S4 += l4Values[i] * d * d;
      if (!exact) {
        const double w = d * weightSlopes[i];
        for (int col = 0; col < p; ++col) {
          slopeSum[col] += w * X[static_cast<std::size_t>(col) * nObs + i];
        }
      }
      const double l3 = l3Values[i];
      if (l3 == 0.0) continue;
      const double w = l3 * d;
      for (int col = 0; col < p; ++col) {
        t[col] += w * X[static_cast<std::size_t>(col) * nObs + i];
      }
      rows.push_back(av);
      scales.push_back(l3);
    }
    if (!exactCubic) continue;
    const std::size_t nRows = rows.size();
    std::size_t r = 0;
    for (; r + kRowGroup <= nRows; r += kRowGroup) {
      const double* const* group = rows.data() + r;
      double* out = tensor.memptr();
      for (int j = 0; j < p; ++j) {
        double cj[kRowGroup];
        for (int g = 0; g < kRowGroup; ++g) cj[g] = scales[r + g] * group[g][j];
        for (int k = j; k < p; ++k) {
          double c[kRowGroup];
          for (int g = 0; g < kRowGroup; ++g) c[g] = cj[g] * group[g][k];
          addScaledGroup(out, c, group, k, p - k);
          out += p - k;
        }
      }
    }
    for (; r < nRows; ++r) {
      const double* av = rows[r];
      double* out = tensor.memptr();
      for (int j = 0; j < p; ++j) {
        const double aj = scales[r] * av[j];
        for (int k = j; k < p; ++k) {
          addScaled(out, aj * av[k], av + k, p - k);
          out += p - k;
        }
      }
    }
  }
  // For the canonical links (and the Gaussian identity) the weight of an
  // observation is -l2, so its derivative in eta is -l3 and the gradient
  // of log det H in the coefficients is -t. For the others the factor is
  // that of the expected information at the IWLS pass's start less the gap
  // to the observed one at the new iterate, and the gradient of the
  // expected part carries its log determinant to the new iterate.
  logDetGradient = exact ? arma::vec(-t) : slopeSum;
  trs(false, false, L, t);
  const double q = arma::dot(t, t);
  double cubic = exactCubic ? 0.0 : nearest->ratio * q;
  const double* in = tensor.memptr();
  for (int j = 0; j < p && exactCubic; ++j) {
    for (int k = j; k < p; ++k) {
      for (int m = k; m < p; ++m) {
        const double v = *in++;
        const double permutations =
            (j == k && k == m) ? 1.0 : ((j == k || k == m) ? 3.0 : 6.0);
        cubic += permutations * v * v;
      }
    }
  }
  if (exactCubic && q > 0.0 && std::isfinite(cubic)) {
    cubicRatios.push_back(CubicRatio{z, cubic / q});
  }
  const double kEighth = 0.125;
  const double kTwelfth = 1.0 / 12.0;
  c = kEighth * (S4 + q) + kTwelfth * cubic;
  correctionMagnitude = kEighth * (std::fabs(S4) + q) + kTwelfth * std::fabs(cubic);
}

}  // namespace quillmoor
