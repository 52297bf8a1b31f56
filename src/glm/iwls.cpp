// IWLS for generalised additive models with a g-prior on the linear
// coefficients and fixed normal priors on the spline coefficients.
#include "glm/iwls.h"

#include <Rmath.h>

#include <algorithm>
#include <cmath>
#include <sstream>
#include <stdexcept>
#include <vector>

#include "boundary/convert.h"
#include "numerics/blas_lapack.h"
#include "numerics/linalg.h"

namespace quillmoor {

namespace {

// Fits one generalised additive model by iterated weighted least squares and evaluates its log
// unnormalised posterior density. The constructor builds the design, the prior precision without g
// and its log determinant. iterate then alternates accumulate, which forms the posterior precision
// and right-hand side at results.linPred, with a Cholesky solve for new coefficients and a new
// linear predictor. results carries over from one call to the next, and coefsMatchLinPred records
// whether its coefficients and linear predictor belong together, which decides if a first
// iteration can count as converged. The density methods reuse the prior factors kept by the
// constructor.
const double LOG_SQRT_2PI = 0.9189385332046728;

// Calls f(j) for each covariate j of the configuration, in order: for those
// at `nonZero` (increasing positions of the entries that are not 0) where
// that is given, so that the others, all 0, cost nothing.
template <class F>
void forEachEntry(const ModelPar& model, const std::vector<int>* nonZero, F f) {
  if (nonZero == nullptr) {
    for (std::size_t j = 0; j < model.config.size(); ++j) f(static_cast<int>(j));
    return;
  }
  int last = -1;
  for (int j : *nonZero) {
    if (j <= last || j >= static_cast<int>(model.config.size())) {
      throw std::invalid_argument(
          "the positions of a model's included covariates are not increasing "
          "positions of covariates");
    }
    last = j;
    f(j);
  }
}

void checkConfiguration(const ModelPar& model, int nCovs,
                        const std::vector<int>* nonZero) {
  if (static_cast<int>(model.config.size()) != nCovs) {
    std::ostringstream msg;
    msg << "the model configuration has " << model.config.size()
        << " entries but the data have " << nCovs << " covariates";
    throw std::invalid_argument(msg.str());
  }
  forEachEntry(model, nonZero, [&](int j) {
    const double d = model.config[j];
    if (!(d >= 0.0)) {
      throw std::invalid_argument(
          "the degrees of freedom of a model configuration must be 0, 1 or "
          "above 1");
    }
  });
}

// Log determinant of F F' for a triangular factor F with a positive diagonal: a diagonal of 2 and
// 3 gives 2 (log 2 + log 3) = log 36.
double twiceSumLogDiag(const arma::mat& factor) {
  double sum = 0.0;
  const arma::uword n = std::min(factor.n_rows, factor.n_cols);
  for (arma::uword i = 0; i < n; ++i) sum += std::log(factor(i, i));
  return 2.0 * sum;
}

const double IWLS_DBL_EPS = 2.220446049250313e-16;
const int FUSED_BLOCK = 256;

// Per-observation mean and dmu/deta of each link, with the clamps of the
// Link classes; one exp for the logit.
struct LogitK {
  static inline void eval(double eta, double& mu, double& m) {
    // Beyond 30 in size the mean is pinned just inside (0, 1). Otherwise it would round to 1 for
    // large eta, the binomial variance would be 0 and the weight would divide by it; for still
    // larger eta exp overflows and e / d is NaN.
    if (eta < -30.0) {
      mu = 2.2204460492503126e-16;
      m = IWLS_DBL_EPS;
    } else if (eta > 30.0) {
      mu = 0.9999999999999998;
      m = IWLS_DBL_EPS;
    } else {
      const double e = std::exp(eta);
      const double d = 1.0 + e;
      mu = e / d;
      m = e / (d * d);
    }
  }
};
struct ProbitK {
  static inline void eval(double eta, double& mu, double& m) {
    // About 8.13, computed once. Clamping eta to this range keeps the mean away from 0 and 1, and
    // the floor on the density keeps the later division by m finite.
    static const double thresh = -Rf_qnorm5(IWLS_DBL_EPS, 0.0, 1.0, 1, 0);
    mu = Rf_pnorm5(std::fmin(std::fmax(eta, -thresh), thresh), 0.0, 1.0, 1, 0);
    m = std::fmax(Rf_dnorm4(eta, 0.0, 1.0, 0), IWLS_DBL_EPS);
  }
};
struct CloglogK {
  static inline void eval(double eta, double& mu, double& m) {
    mu = std::fmax(std::fmin(-std::expm1(-std::exp(eta)), 1.0 - IWLS_DBL_EPS),
                   IWLS_DBL_EPS);
    // The cap keeps exp(e) finite, so for large eta the product is a finite number times 0, which
    // the floor then lifts, and not infinity times 0.
    const double e = std::fmin(eta, 700.0);
    m = std::fmax(std::exp(e) * std::exp(-std::exp(e)), IWLS_DBL_EPS);
  }
};
struct LogK {
  static inline void eval(double eta, double& mu, double& m) {
    mu = std::fmax(std::exp(eta), IWLS_DBL_EPS);
    m = mu;
  }
};
struct IdentityK {
  static inline void eval(double eta, double& mu, double& m) {
    mu = eta;
    m = 1.0;
  }
};
struct InverseK {
  static inline void eval(double eta, double& mu, double& m) {
    mu = 1.0 / eta;
    // The derivative is negative, and so is the square-root weight made from it. The sign cancels
    // in X'WX and X'Wz, where that weight enters twice.
    m = (-1.0 / eta) / eta;
  }
};

// Variance function and the summand of the log-likelihood (before its
// final sign and scale) of each distribution.
struct BinomialK {
  static inline double variance(double mu) { return (1.0 - mu) * mu; }
  static inline double term(double y, double w, double mu) {
    // At y = 0 the summand takes its limit 0, since 0 * log(0) would be NaN; b does the same at y
    // = 1. With y = 1, w = 1 and mu = 0.5 the term is log 2, and finish turns it into log 0.5.
    const double a = y > 0.0 ? y * std::log(y / mu) : 0.0;
    const double b =
        1.0 - y > 0.0 ? (1.0 - y) * std::log((1.0 - y) / (1.0 - mu)) : 0.0;
    return w * (a + b);
  }
  static inline double finish(double sum, double) { return -sum; }
};
struct PoissonK {
  static inline double variance(double mu) { return mu; }
  static inline double term(double y, double w, double mu) {
    const double c = y > 0.0 ? y * std::log(y / mu) : 0.0;
    // This is already the log-likelihood minus that of a perfect fit (mu = y), so finish leaves
    // the sign alone. At y = 0 it reduces to -w mu.
    return w * (y - mu - c);
  }
  static inline double finish(double sum, double) { return sum; }
};
struct GaussianK {
  static inline double variance(double) { return 1.0; }
  static inline double term(double y, double w, double mu) {
    const double r = y - mu;
    return r * (w * r);
  }
  static inline double finish(double sum, double phi) {
    // The normalising constant is left out. A single residual of 2 with w = 1 and phi = 4 gives
    // -0.5 * 4 / 4 = -0.5.
    return -0.5 * sum / phi;
  }
};

// Borrowed pointers for a single pass. Q and rhs are added to, not overwritten, so the caller must
// first put the prior precision into Q and zeros into rhs.
struct FusedInput {
  int n, p;
  const double* design;  // n x p, column-major
  const double* eta;
  const double* offsets;
  const double* y;
  const double* w;
  const double* invSqrtDisp;
  double* Q;    // p x p, lower triangle accumulated
  double* rhs;  // p
  double* block;          // FUSED_BLOCK x p work space
  double* blockResponse;  // FUSED_BLOCK
  bool withLogLik;        // also sum the log-likelihood (else NaN)
};

// One pass over the observations in blocks of rows: mean, weight and
// working response of each, the weighted rows of the block, their
// contribution to X'WX (a rank-k update) and to X'Wz, and the
// log-likelihood; the block stays in cache between the three.
template <class L, class D, bool withLogLik>
double fusedPass(const FusedInput& in, double phi) {
  double sum = 0.0;
  double sqrtWeight[FUSED_BLOCK];
  for (int i0 = 0; i0 < in.n; i0 += FUSED_BLOCK) {
    // The last block may be short: n = 600 gives blocks of 256, 256 and 88 rows.
    const int b = std::min(FUSED_BLOCK, in.n - i0);
    for (int r = 0; r < b; ++r) {
      const int i = i0 + r;
      const double eta = in.eta[i];
      double mu, m;
      L::eval(eta, mu, m);
      const double y = in.y[i];
      if (withLogLik) sum += D::term(y, in.w[i], mu);
      // Square root of the IWLS weight m^2 / (variance * dispersion). For Poisson with log link,
      // mu = 4 and dispersion 1 it is 4 / 2 = 2, so the weight is 4.
      const double v = m / std::sqrt(D::variance(mu)) * in.invSqrtDisp[i];
      sqrtWeight[r] = v;
      // The offset is taken out because the coefficients explain only eta minus the offset. The
      // response carries one factor v and the rows of the block the other, so their product has
      // the full weight.
      in.blockResponse[r] = v * ((eta - in.offsets[i]) + (y - mu) / m);
    }
    for (int c = 0; c < in.p; ++c) {
      const double* x = in.design + static_cast<std::size_t>(c) * in.n + i0;
      // Columns are packed b apart, not FUSED_BLOCK apart, to match the leading dimension b given
      // to dsyrk and dgemv; the two must change together.
      double* out = in.block + static_cast<std::size_t>(c) * b;
      for (int r = 0; r < b; ++r) out[r] = sqrtWeight[r] * x[r];
    }
    // The factor 1.0 on Q keeps the prior and the earlier blocks in the sum. Only the lower
    // triangle is updated.
    blas::dsyrk("L", "T", in.p, b, 1.0, in.block, b, 1.0, in.Q, in.p);
    blas::dgemv("T", b, in.p, 1.0, in.block, b, in.blockResponse, 1, 1.0,
                in.rhs, 1);
  }
  return withLogLik ? D::finish(sum, phi) : R_NaN;
}

template <class L>
double fusedByFamily(FamilyType family, const FusedInput& in, double phi) {
  switch (family) {
    case FamilyType::binomial:
      // The run-time flag selects an instantiation here, so the loop over observations does not
      // have to test it.
      return in.withLogLik ? fusedPass<L, BinomialK, true>(in, phi)
                           : fusedPass<L, BinomialK, false>(in, phi);
    case FamilyType::poisson:
      return in.withLogLik ? fusedPass<L, PoissonK, true>(in, phi)
                           : fusedPass<L, PoissonK, false>(in, phi);
    case FamilyType::gaussian:
      return in.withLogLik ? fusedPass<L, GaussianK, true>(in, phi)
                           : fusedPass<L, GaussianK, false>(in, phi);
  }
  return R_NaN;
}

// The link and family are dispatched once per pass, not per observation.
double fusedDispatch(LinkType link, FamilyType family, const FusedInput& in,
                     double phi) {
  switch (link) {
    case LinkType::logit:
      return fusedByFamily<LogitK>(family, in, phi);
    case LinkType::probit:
      return fusedByFamily<ProbitK>(family, in, phi);
    case LinkType::cloglog:
      return fusedByFamily<CloglogK>(family, in, phi);
    case LinkType::log:
      return fusedByFamily<LogK>(family, in, phi);
    case LinkType::identity:
      return fusedByFamily<IdentityK>(family, in, phi);
    case LinkType::inverse:
      return fusedByFamily<InverseK>(family, in, phi);
  }
  return R_NaN;
}

}  // namespace

Iwls::Iwls(const ModelPar& model, const GlmModelData& data_, bool omitZPrior_,
           double epsilon_, bool debug_, const std::vector<int>* nonZero)
    : isNullModel(false),
      omitZPrior(omitZPrior_),
      nObs(static_cast<unsigned int>(data_.nObs)),
      data(data_),
      epsilon(epsilon_),
      debug(debug_),
      nLin(0),
      nSpline(0),
      dimZ(0),
      nCoefs(1),
      logUnscaledPriorPrecDet(0.0) {
  checkConfiguration(model, data.nCovs, nonZero);
  double sum = 0.0;
  forEachEntry(model, nonZero, [&](int j) { sum += model.config[j]; });
  isNullModel = (sum == 0.0);
  invSqrtDispersions = 1.0 / arma::sqrt(data.dispersions);
  if (const Gaussian* gaussian =
          dynamic_cast<const Gaussian*>(data.distribution.get())) {
    phi = gaussian->phi;
  }
  if (data.distribution->y.n_elem != nObs) {
    throw std::invalid_argument(
        "Iwls: the response needs one entry per observation");
  }

  std::vector<arma::uword> linear;
  std::vector<int> smooth;
  forEachEntry(model, nonZero, [&](int j) {
    const double x = model.config[j];
    if (x > 0) {
      for (int c = data.design.firstColumn(j), end = c + data.design.columnCount(j);
           c < end; ++c) {
        linear.push_back(static_cast<arma::uword>(c));
      }
    }
    if (x > 1.0) smooth.push_back(j);
  });
  nLin = static_cast<int>(linear.size());
  nSpline = static_cast<int>(smooth.size());
  const int K = data.dimSplineBasis;
  dimZ = K * nSpline;
  nCoefs = 1 + nLin + dimZ;

  results.linPred = data.linPredStart;
  results.coefs.zeros(nCoefs);
  results.qFactor.zeros(nCoefs, nCoefs);
  results.logPrecDet = 0.0;
  unscaledPriorPrec.zeros(nCoefs, nCoefs);
  design.set_size(nObs, nCoefs);
  design.col(0).ones();
  if (isNullModel) return;

  const arma::vec& sqrtW = data.sqrtWeightMatrixEntries;

  // Linear part: A = Xlin' W0 Xlin, lower triangle.
  const arma::mat Xlin = data.X.cols(arma::uvec(linear));
  design.cols(1, nLin) = Xlin;
  const arma::mat Xw = Xlin.each_col() % sqrtW;
  arma::mat A(nLin, nLin, arma::fill::zeros);
  syrk(false, true, 1.0, Xw, 0.0, A);

  // Spline part: A -= Xlin' W0 Z (Z' W0 Z + D^-1)^-1 Z' W0 Xlin.
  if (nSpline > 0) {
    arma::mat Zt(dimZ, nObs);
    arma::mat M(dimZ, dimZ, arma::fill::zeros);
    sqrtInvRho.set_size(dimZ);
    double sumLogRho = 0.0;
    for (int k = 0; k < nSpline; ++k) {
      const int sk = smooth[k];
      Zt.rows(k * K, (k + 1) * K - 1) = data.zMatrices[sk].t();
      for (int e = k; e < nSpline; ++e) {
        M.submat(k * K, e * K, (k + 1) * K - 1, (e + 1) * K - 1) =
            data.zCrossProducts[sk][smooth[e] - sk];
      }
      const double rho = data.getSmoothingParameter(sk, model.config[sk]);
      for (int j = k * K; j < (k + 1) * K; ++j) {
        M(j, j) += 1.0 / rho;
        sqrtInvRho[j] = std::sqrt(1.0 / rho);
        unscaledPriorPrec(nLin + 1 + j, nLin + 1 + j) = 1.0 / rho;
      }
      sumLogRho += std::log(rho);
    }
    logUnscaledPriorPrecDet = -K * sumLogRho;
    design.cols(nLin + 1, nCoefs - 1) = Zt.t();

    potrf(true, M);
    trs(true, true, M, Zt);
    Zt.each_row() %= sqrtW.t();
    const arma::mat C = Zt * Xw;
    syrk(false, true, -1.0, C, 1.0, A);
  }

  unscaledPriorPrec.submat(1, 1, nLin, nLin) = arma::symmatl(A);
  linPrecChol = A;
  potrf(false, linPrecChol);
  logUnscaledPriorPrecDet += twiceSumLogDiag(linPrecChol);
}

unsigned int Iwls::startWithLastLinPred(unsigned int nIterations, double g) {
  return iterate(nIterations, g, coefsMatchLinPred, epsilon);
}

unsigned int Iwls::iterate(unsigned int nIterations, double g,
                           bool firstCheckable, double tolerance) {
  unsigned int counter = 1;
  if (nIterations > 0) {
    const int p = nCoefs;
    rhs.set_size(p);
    lastStartCoefs.set_size(p);
    arma::mat& Q = results.qFactor;
    // The log-likelihood costs a log per observation: it is summed in a
    // pass only when that pass is likely the last (the previous change
    // was small); otherwise lastStartLogUnPosteriorDens reports NaN and
    // the caller evaluates the density at the mode itself.
    double lastChange = R_PosInf;
    // The decrement of the next step is about the square of the last one's
    // (in units of the curvature): the pass after one below 1e-2 may well be
    // the last.
    const bool decrementTest = decrementTolerance > 0.0;
    double predictedDecrement =
        decrementTest && firstCheckable ? 0.0 : R_PosInf;
    arma::vec step(p);
    for (;;) {
      lastStartLogLik =
          accumulate(g, lastChange < 1e-3 || predictedDecrement < 1e-2);
      potrf(false, Q);
      for (int c = 1; c < p; ++c) Q.col(c).head(c).zeros();

      lastStartCoefs.swap(results.coefs);
      results.coefs = rhs;
      potrs(false, Q, results.coefs);
      if (nObs > 0) {
        blas::dgemv("N", static_cast<int>(nObs), p, 1.0, design.memptr(),
                    static_cast<int>(nObs), results.coefs.memptr(), 1, 0.0,
                    results.linPred.memptr(), 1);
        results.linPred += data.offsets;
      }

      // The first iteration can be judged only against the coefficients
      // that produced its starting linear predictor.
      const bool checkable = counter > 1 || firstCheckable;
      const double change =
          checkable ? convergenceMeasure(lastStartCoefs, results.coefs) : R_PosInf;
      bool converged = change < tolerance;
      lastDecrement = R_NaN;
      if (decrementTest && checkable) {
        // d' H d = |L' d|^2 with H = L L'.
        step = results.coefs - lastStartCoefs;
        trmv(false, true, Q, step);
        lastDecrement = arma::dot(step, step);
        converged = converged || lastDecrement < decrementTolerance;
        predictedDecrement = lastDecrement;
      } else {
        predictedDecrement = R_PosInf;
      }
      lastChange = change;
      lastStartValid = checkable && !std::isnan(lastStartLogLik);
      ++counter;
      if (counter == nIterations + 1 || converged) break;
      // A fit that does not settle may be asked for any number of
      // iterations: an interrupt (or R's time limit) must still reach it.
      if ((counter & 1023u) == 0u) checkInterrupt();
    }
    coefsMatchLinPred = true;
  }
  results.logPrecDet = twiceSumLogDiag(results.qFactor);
  return counter;
}

double Iwls::accumulate(double g, bool withLogLik) {
  const int p = nCoefs;
  arma::mat& Q = results.qFactor;
  Q = unscaledPriorPrec;
  // Only the linear block scales with g; the spline priors are fixed. Q is copied afresh
  // beforehand, so divisions do not build up over passes.
  if (!isNullModel && nLin > 0) Q.submat(1, 1, nLin, nLin) /= g;
  rhs.zeros(p);
  block.resize(static_cast<std::size_t>(FUSED_BLOCK) * p);
  blockResponse.resize(FUSED_BLOCK);
  FusedInput in;
  in.n = static_cast<int>(nObs);
  in.p = p;
  in.design = design.memptr();
  in.eta = results.linPred.memptr();
  in.offsets = data.offsets.memptr();
  in.y = data.distribution->y.memptr();
  in.w = data.distribution->w.memptr();
  in.invSqrtDisp = invSqrtDispersions.memptr();
  in.Q = Q.memptr();
  in.rhs = rhs.memptr();
  in.withLogLik = withLogLik;
  in.block = block.data();
  in.blockResponse = blockResponse.data();
  return fusedDispatch(data.linkType, data.familyType, in, phi);
}

double Iwls::convergenceMeasure(const arma::vec& old, const arma::vec& now) {
  double change = 0.0;
  for (arma::uword j = 0; j < old.n_elem; ++j) {
    // The 0.01 keeps coefficients near zero from dominating: a move from 0.001 to 0.002 counts as
    // 0.001 / 0.012, about 0.083, not 0.5.
    const double c = std::fabs(old[j] - now[j]) / (std::fabs(now[j]) + 0.01);
    if (c > change) change = c;
  }
  return change;
}

unsigned int Iwls::startWithNewLinPred(unsigned int nIterations, double g,
                                       const arma::vec& linPred) {
  if (linPred.n_elem != nObs) {
    throw std::invalid_argument(
        "Iwls: the starting linear predictor needs one entry per observation");
  }
  // Passing results.linPred itself skips the copy and keeps the knowledge of whether the
  // coefficients match it.
  if (&linPred != &results.linPred) {
    results.linPred = linPred;
    coefsMatchLinPred = false;
  }
  return startWithLastLinPred(nIterations, g);
}

unsigned int Iwls::startWithNewCoefs(unsigned int nIterations, double g,
                                     const arma::vec& coefs) {
  if (static_cast<int>(coefs.n_elem) != nCoefs) {
    throw std::invalid_argument(
        "Iwls: the starting coefficients need one entry per coefficient");
  }
  // The given coefficients are not stored in results, so the first iteration has nothing to be
  // compared with and cannot count as converged.
  const arma::vec linPred = design * coefs + data.offsets;
  return startWithNewLinPred(nIterations, g, linPred);
}

unsigned int Iwls::startFromCoefs(unsigned int nIterations, double g,
                                  const arma::vec& coefs, double tolerance) {
  if (static_cast<int>(coefs.n_elem) != nCoefs) {
    throw std::invalid_argument(
        "Iwls: the starting coefficients need one entry per coefficient");
  }
  // Here the coefficients are stored, which makes the flag set below true and lets iterate judge
  // the first iteration.
  if (&coefs != &results.coefs) results.coefs = coefs;
  results.linPred = design * results.coefs + data.offsets;
  coefsMatchLinPred = true;
  // The tolerance can loosen epsilon but not tighten it; the default 0 leaves epsilon in force.
  return iterate(nIterations, g, true, std::max(epsilon, tolerance));
}

unsigned int Iwls::startDamped(unsigned int nIterations, double g, double z,
                               const arma::vec& coefs, double tolerance) {
  if (static_cast<int>(coefs.n_elem) != nCoefs) {
    throw std::invalid_argument(
        "Iwls: the starting coefficients need one entry per coefficient");
  }
  const double tol = std::max(epsilon, tolerance);
  arma::vec current = coefs;
  double best = computeLogUnPosteriorDens(Parameter(current, z));
  if (!std::isfinite(best)) {
    current.zeros();
    best = computeLogUnPosteriorDens(Parameter(current, z));
  }
  unsigned int used = 1;
  for (; used <= nIterations; ++used) {
    startFromCoefs(1, g, current, tol);
    const arma::vec step = results.coefs - current;
    arma::vec candidate = results.coefs;
    double value = computeLogUnPosteriorDens(Parameter(candidate, z));
    // The full step is taken whenever it does not lower the log posterior;
    // otherwise it is halved, at most 30 times.
    double scale = 1.0;
    for (int h = 0; h < 30 && !(value >= best); ++h) {
      scale *= 0.5;
      candidate = current + scale * step;
      value = computeLogUnPosteriorDens(Parameter(candidate, z));
    }
    if (!(value >= best)) break;  // no ascent left: at the mode to rounding
    const double change = convergenceMeasure(current, candidate);
    current = candidate;
    best = value;
    if (change < tol) break;
    if ((used & 63u) == 0u) checkInterrupt();
  }
  // Plain iterations from the mode found, so that the results (the factor,
  // the coefficients and their linear predictor) are those of a converged
  // IWLS fit.
  const unsigned int polish = startFromCoefs(nIterations, g, current, tol);
  return polish <= nIterations ? polish : nIterations + 1;
}

double Iwls::lastStartLogUnPosteriorDens(double z) const {
  if (!lastStartValid) return R_NaN;
  return addLogPriorDens(lastStartLogLik, lastStartCoefs, z);
}

double Iwls::computeLogUnPosteriorDens(const Parameter& p) const {
  if (static_cast<int>(p.coefs.n_elem) != nCoefs) {
    throw std::invalid_argument(
        "Iwls: the parameter needs one entry per coefficient");
  }
  const arma::vec eta = design * p.coefs + data.offsets;
  arma::vec mu(nObs);
  for (unsigned int i = 0; i < nObs; ++i) {
    mu[i] = data.linkFunction->linkinv(eta[i]);
  }
  const double r = data.distribution->loglik(mu.memptr());
  if (isNullModel) return r;
  return addLogPriorDens(r, p.coefs, p.z);
}

double Iwls::addLogPriorDens(double r, const arma::vec& coefs,
                             double z) const {
  if (isNullModel) return r;
  const double g = std::exp(z);
  arma::vec linCoefs = coefs.subvec(1, nLin);
  // Gives L'b for the lower factor L, so that qL = b' L L' b, the quadratic form before division
  // by g.
  trmv(false, true, linPrecChol, linCoefs);
  const double qL = arma::dot(linCoefs, linCoefs);
  double qS = 0.0;
  if (dimZ >= 1) {
    const arma::vec u = coefs.subvec(nLin + 1, nCoefs - 1) % sqrtInvRho;
    qS = arma::dot(u, u);
  }
  // Normal log density of the linear and spline coefficients together. Dividing the linear
  // precision by g lowers its log determinant by nLin * z, and twice LOG_SQRT_2PI is log(2 pi) for
  // each coefficient. The intercept is not counted, as its prior is flat.
  r += 0.5 * (logUnscaledPriorPrecDet - 2.0 * (dimZ + nLin) * LOG_SQRT_2PI -
              nLin * z - qL / g - qS);
  // The added z is the log Jacobian of g = exp(z), which turns the prior density of g into one of
  // z; omitZPrior drops both.
  if (!omitZPrior) r += data.gPrior->logDens(g) + z;
  return r;
}

}  // namespace quillmoor
