// The log marginal likelihood of a generalised model by the integrated
// Laplace approximation.
#include "glm/laplace.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <stdexcept>
#include <string>

#include "glm/z_density.h"
#include "glm/z_profile.h"
#include "numerics/function_cache.h"

namespace quillmoor {

namespace {

void checkLaplaceConfiguration(const ModelPar& model, int nCovs) {
  if (static_cast<int>(model.config.size()) != nCovs) {
    throw std::invalid_argument("the model configuration has " +
                                std::to_string(model.config.size()) +
                                " entries but the data have " + std::to_string(nCovs) +
                                " covariates");
  }
  for (double d : model.config) {
    if (!(d >= 0.0)) {
      throw std::invalid_argument(
          "the degrees of freedom of a model configuration must be 0, 1 or above 1");
    }
  }
}

// The Gauss-Hermite sum over nodes at the given mode and variance; the
// nodes are evaluated from the centre outwards (each IWLS then starts from
// a close neighbour), the terms summed in the rule's order.
double gaussHermiteSum(CachedFunction<NegLogUnnormZDens>& cached, double zMode,
                       double zVar, const Computation& computation) {
  std::vector<double> nodes, logWeights;
  computation.gaussHermite.getNodesAndLogWeights(zMode, zVar, nodes,
                                                 logWeights);
  const std::size_t k = nodes.size();
  std::vector<std::size_t> order(k);
  for (std::size_t i = 0; i < k; ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) {
                     return std::fabs(nodes[a] - zMode) <
                            std::fabs(nodes[b] - zMode);
                   });
  // A node of relative weight r changes the log integral by about r times
  // the error of its value, and an IWLS tolerance tau (relative change of
  // the coefficients) leaves an error of the order of nCoefs tau in the
  // value: the tolerance of each node keeps its share below 1e-10.
  double total = 0.0;
  for (double w : computation.gaussHermite.weights) total += w;
  NegLogUnnormZDens& density = *cached.f;
  std::vector<double> values(k);
  for (std::size_t i : order) {
    const double share = computation.gaussHermite.weights[i] / total;
    values[i] = cached(nodes[i], std::fmin(1e-4, 1e-10 / (share * density.iwls.nCoefs)));
  }
  SafeSum terms;
  for (std::size_t i = 0; i < k; ++i) {
    terms.add(static_cast<long double>(logWeights[i] - values[i]));
  }
  return finiteLogIntegral(static_cast<double>(terms.logSumExp()));
}

// The log prior density of z (the prior of g times the Jacobian g) and its
// first two derivatives by central differences (the prior may be an R
// function).
struct ZPrior {
  const GPrior& prior;
  double operator()(double z) const { return prior.logDens(std::exp(z)) + z; }
  void derivatives(double z, double& d1, double& d2) const {
    const double h = 1e-4;
    const double m = (*this)(z - h), c = (*this)(z), p = (*this)(z + h);
    d1 = (p - m) / (2.0 * h);
    d2 = (p - 2.0 * c + m) / (h * h);
  }
};

// The negative log z density of the quadratic log-likelihood plus a
// remainder: the quadratic through three points (z, r) inside their
// range, held at its end values outside.
struct CorrectedProfile {
  const GaussianZProfile& profile;
  const ZPrior& prior;
  double zs[3] = {0.0, 0.0, 0.0};  // ascending
  double rs[3] = {0.0, 0.0, 0.0};

  double base(double z) const { return profile.value(z) - prior(z); }
  void remainder(double z, double& r, double& r1, double& r2) const {
    if (z <= zs[0] || z >= zs[2]) {
      r = z <= zs[0] ? rs[0] : rs[2];
      r1 = r2 = 0.0;
      return;
    }
    // Newton's divided differences.
    const double a1 = (rs[1] - rs[0]) / (zs[1] - zs[0]);
    const double a2 = ((rs[2] - rs[1]) / (zs[2] - zs[1]) - a1) / (zs[2] - zs[0]);
    r = rs[0] + (z - zs[0]) * (a1 + (z - zs[1]) * a2);
    r1 = a1 + a2 * ((z - zs[0]) + (z - zs[1]));
    r2 = 2.0 * a2;
  }
  double value(double z) const {
    double r, r1, r2;
    remainder(z, r, r1, r2);
    return base(z) + r;
  }
  void derivatives(double z, double& d1, double& d2) const {
    double g1, g2, p1, p2, r, r1, r2;
    profile.derivatives(z, g1, g2);
    prior.derivatives(z, p1, p2);
    remainder(z, r, r1, r2);
    d1 = g1 - p1 + r1;
    d2 = g2 - p2 + r2;
  }
};

// Newton's minimum of a smooth function of z with derivatives, from z; a
// step that goes uphill is halved. false when it does not converge, leaves
// the search range or meets a non-positive curvature at the end.
template <class G>
bool newtonMinimum(const G& g, double& z, double& curvature) {
  const double maxStep = 4.0;
  double fz = g.value(z);
  double lastMove = R_PosInf;
  for (int step = 0; step < 100; ++step) {
    double d1, d2;
    g.derivatives(z, d1, d2);
    if (!std::isfinite(d1) || !std::isfinite(d2)) return false;
    curvature = d2;
    double move = d2 > 0.0 ? -d1 / d2 : (d1 > 0.0 ? -maxStep : maxStep);
    move = std::fmax(-maxStep, std::fmin(maxStep, move));
    if (std::fabs(move) <= 1e-8 * (1.0 + std::fabs(z))) return d2 > 0.0;
    double next = z + move;
    double fn = g.value(next);
    for (int half = 0; half < 40 && !(fn <= fz); ++half) {
      move *= 0.5;
      next = z + move;
      fn = g.value(next);
    }
    // No descent along the step, or none that rounding can show: z is the
    // minimum.
    if (!(fn <= fz) || (fn == fz && std::fabs(move) < 1e-6)) return d2 > 0.0;
    z = next;
    fz = fn;
    lastMove = move;
    if (!(z > Z_SEARCH_LOWER && z < Z_SEARCH_UPPER)) return false;
  }
  return curvature > 0.0 && std::fabs(lastMove) < 1e-6;
}

// The profile integration: one IWLS fit at a central z gives the
// closed-form z profile of the quadratic log-likelihood there; the fit is
// repeated at the profile's mode while that lies more than kRefitSd
// standard deviations away (at most three times); the first fit stops at a
// loose tolerance, since it mostly moves, and is continued where it does
// not. The exact density at the fit and at the mode plus and minus sqrt(3)
// standard deviations (the nodes of the three-point Gauss-Hermite rule)
// gives the remainder between the exact density and the profile,
// interpolated by a quadratic, and the profile plus that remainder is
// integrated by the computation's Gauss-Hermite rule around its own mode.
// Fits end by the Newton decrement (see the tolerances below), each value
// taken at its last start and carried towards the mode. The higher-order correction
// changes slowly with z, and a remainder linear over the rule's range
// leaves the integral unchanged: it is formed once, at the last fit, and
// carried to the side values. Where its terms are large, the integral over
// the coefficients (NegLogUnnormZDens::quadratureLogRatio) takes its place
// at each of the three values instead. false (the caller then integrates in
// full) when a value cannot be computed, IWLS does not converge at one of
// them or a minimum is not found.
constexpr double kRefitSd = 0.5;

bool profileZIntegral(NegLogUnnormZDens& density,
                      CachedFunction<NegLogUnnormZDens>& cached, double& zMode,
                      double& zVar, const Computation& computation,
                      double& result) {
  Iwls& iwls = density.iwls;
  if (iwls.isNullModel || iwls.nLin < 1) return false;
  const ZPrior prior{*density.data.gPrior};
  // The exact density without the correction until the last fit is known.
  struct Restore {
    ~Restore() {
      density.higherOrderCorrection = flag;
      density.trackModePath = track;
      density.iwls.decrementTolerance = decrement;
    }
    NegLogUnnormZDens& density;
    bool flag;
    bool track;
    double decrement;
  } restore{density, density.higherOrderCorrection, density.trackModePath,
            iwls.decrementTolerance};
  density.higherOrderCorrection = false;
  // Every start below comes from a profile's mode.
  density.trackModePath = false;
  // Tolerances of the Newton decrement (Iwls::decrementTolerance).
  // kLoose: the first fit only places the profile (tighter for the
  // non-canonical links, whose IWLS converges linearly, so that the mode it
  // places is that of the converged fit). kCentral: the fit whose value and
  // profile carry the integral; a value taken at the last start has an
  // error of the order of the square root of the decrement from its log
  // determinant, so 1e-10, unless the correction is formed: its leverages
  // then give the gradient of the log determinant, which carries the value
  // to the iterate to first order, and 1e-6 suffices. kSide: the side
  // values, which enter through the remainder only; kSideCarried: the same
  // carried by that gradient (canonical links).
  const double kLoose = density.data.canonicalLink ? 1e-2 : 1e-5;
  const double kSide = 1e-6;
  const bool slopeCorrected = restore.flag && density.observedInformation;
  const double kCentral = slopeCorrected ? kSide : 1e-10;
  const double kSideCarried = 1e-4;
  double zFit = 0.5 * std::log(std::max(2.0, static_cast<double>(density.data.nObs)));
  double fFit = R_NaN;
  std::unique_ptr<GaussianZProfile> profile;
  double zHat = zFit, curvature = R_NaN;
  std::vector<double> zs, fs;
  arma::vec start;
  // The first fit stops loosely: its profile only tells whether the fit
  // moves to the profile's mode (which is then converged from the mode the
  // profile predicts) or stays, and is then continued from where it stopped.
  bool loose = false;
  for (int fit = 0; fit < 4; ++fit) {
    if (loose) {
      start = iwls.results.coefs;
      density.nextStart = &start;
      zs.pop_back();
      fs.pop_back();
    } else if (profile) {
      // Later fits start from the mode the last profile predicts.
      start = profile->mode(zFit);
      if (start.is_finite()) density.nextStart = &start;
    }
    iwls.decrementTolerance = fit == 0 ? kLoose : kCentral;
    fFit = density(zFit);
    zs.push_back(zFit);
    fs.push_back(fFit);
    if (!std::isfinite(fFit) || !density.lastConverged) return false;
    loose = fit == 0 && iwls.lastDecrement >= kCentral;
    try {
      profile.reset(new GaussianZProfile(iwls.results.qFactor, iwls.results.coefs,
                                         zFit, iwls.linPrecChol));
    } catch (const std::domain_error&) {
      return false;
    }
    CorrectedProfile start{*profile, prior};
    start.zs[0] = zFit - 1.0;
    start.zs[1] = zFit;
    start.zs[2] = zFit + 1.0;
    zHat = zFit;
    if (!newtonMinimum(start, zHat, curvature)) return false;
    const bool near = std::fabs(zHat - zFit) <= kRefitSd / std::sqrt(curvature);
    if (fit == 3 || (near && !loose)) break;
    if (!near) {
      zFit = zHat;
      loose = false;
    }
  }
  const double sd = 1.0 / std::sqrt(curvature);
  const double zMinus = zHat - std::sqrt(3.0) * sd, zPlus = zHat + std::sqrt(3.0) * sd;
  if (!(zMinus < zFit && zFit < zPlus)) return false;

  // The correction at the conditional mode of the last fit; when the
  // integral over the coefficients took its place, the size of the
  // correction's terms that called for it and the term c (else NaN).
  double logCorrection = 0.0;
  double quadratureMagnitude = R_NaN;
  double fitCorrection = R_NaN;
  if (restore.flag) {
    double c = 0.0;
    if (density.observedInformation) {
      double logDetGap = 0.0;
      density.higherOrderCorrection = true;
      density.observedLaplaceTerms(zFit, logDetGap, c);
      density.higherOrderCorrection = false;
    } else if (density.data.canonicalLink) {
      c = density.higherOrderCorrectionTerm();
    }
    if (!std::isfinite(c)) return false;
    // Where the size of the correction's terms says the expansion is
    // unreliable, the integral over the coefficients replaces the corrected
    // value at each of the three z.
    const double ratio = density.quadratureLogRatio(zFit, density.correctionMagnitude);
    if (!std::isnan(ratio)) {
      quadratureMagnitude = density.correctionMagnitude;
      fitCorrection = c;
      logCorrection = ratio;
    } else if (c > -1.0) {
      logCorrection = std::log1p(c);
    } else {
      ++density.droppedCorrections;
    }
  }
  fFit -= logCorrection;
  // A value's log determinant belongs to its fit's last start; the mode lies
  // one step on, and the gradient of the log determinant carries the value
  // there to first order (nothing without a gradient or a last start).
  auto carried = [&iwls](const arma::vec& gradient) {
    const arma::uword p = iwls.results.coefs.n_elem;
    if (gradient.n_elem != p || iwls.lastStartCoefs.n_elem != p) return 0.0;
    return 0.5 * arma::dot(gradient, iwls.results.coefs - iwls.lastStartCoefs);
  };
  if (slopeCorrected) fFit += carried(density.logDetGradient);
  fs.back() = fFit;

  // The side values enter through the remainder only; started from the
  // profile's mode, IWLS to a relative change of 1e-5 or a Newton decrement
  // of kSide leaves them within about 1e-5 of the converged values. Each
  // takes the correction of the fit, or its own integral over the
  // coefficients (the corrected value of the fit when that integral fails
  // there).
  const double tolerance = 1e-5;
  // With the gradient of the log determinant at the central mode, each side
  // value is carried from its last start to its mode to first order as
  // well (the gradient's change between the modes enters at second order).
  const arma::vec logDetGradient =
      slopeCorrected && density.logDetGradient.n_elem == iwls.results.coefs.n_elem
          ? density.logDetGradient
          : arma::vec();
  // (Not for the other links: their IWLS steps converge linearly, and the
  // iterate of a loose side fit lies further from its mode.)
  iwls.decrementTolerance =
      logDetGradient.n_elem > 0 && density.data.canonicalLink ? kSideCarried : kSide;
  auto sideValue = [&](double zSide) {
    start = profile->mode(zSide);
    if (start.is_finite()) density.nextStart = &start;
    double value = density(zSide, tolerance);
    if (!density.lastConverged) return static_cast<double>(R_NaN);
    if (logDetGradient.n_elem > 0) value += carried(logDetGradient);
    if (std::isnan(quadratureMagnitude)) return value - logCorrection;
    const double ratio = density.quadratureLogRatio(zSide, quadratureMagnitude);
    if (!std::isnan(ratio)) return value - ratio;
    return fitCorrection > -1.0 ? value - std::log1p(fitCorrection) : value;
  };
  const double fMinus = sideValue(zMinus);
  const double fPlus = sideValue(zPlus);
  if (!std::isfinite(fMinus) || !std::isfinite(fPlus)) return false;
  CorrectedProfile corrected{*profile, prior};
  corrected.zs[0] = zMinus;
  corrected.zs[1] = zFit;
  corrected.zs[2] = zPlus;
  corrected.rs[0] = fMinus - corrected.base(zMinus);
  corrected.rs[1] = fFit - corrected.base(zFit);
  corrected.rs[2] = fPlus - corrected.base(zPlus);
  double z = zHat;
  if (!newtonMinimum(corrected, z, curvature)) return false;
  zMode = z;
  zVar = 1.0 / curvature;
  if (computation.debug) {
    Rprintf("\nlogIntegral: profile mode %f with variance %f", zMode, zVar);
  }
  std::vector<double> nodes, logWeights;
  computation.gaussHermite.getNodesAndLogWeights(zMode, zVar, nodes, logWeights);
  SafeSum terms;
  for (std::size_t k = 0; k < nodes.size(); ++k) {
    terms.add(static_cast<long double>(logWeights[k] - corrected.value(nodes[k])));
  }
  result = static_cast<double>(terms.logSumExp());
  if (!std::isfinite(result)) return false;
  // The values computed, for the diagnostics (the earlier fits without the
  // correction).
  zs.push_back(zMinus);
  fs.push_back(fMinus);
  zs.push_back(zPlus);
  fs.push_back(fPlus);
  for (std::size_t k = 0; k < zs.size(); ++k) cached.cache.save(zs[k], fs[k]);
  return true;
}

}  // namespace

double integrateZDensity(NegLogUnnormZDens& density,
                         CachedFunction<NegLogUnnormZDens>& cached,
                         double& zMode, double& zVar,
                         const Computation& computation, double floor,
                         bool* screened, std::vector<CheapStep>* steps) {
  // Newton in z. The curvature is that of a model with fixed weights, so
  // the steps converge quickly but not quadratically; a step that goes
  // uphill is halved back towards the last point.
  const double tolerance = 1e-5;
  const double maxStep = 4.0;
  const int maxSteps = 40;
  double z = 0.5 * std::log(std::max(2.0, static_cast<double>(density.data.nObs)));
  double lastZ = R_NaN, lastF = R_NaN;
  double curvature = R_NaN;
  bool converged = false;
  for (int step = 0; step < maxSteps; ++step) {
    if (!(z > Z_SEARCH_LOWER && z < Z_SEARCH_UPPER)) break;
    double f, f0, d1, d2;
    const double seen = cached.cache.getValue(z);
    const bool ok = density.valueAndDerivatives(z, f, f0, d1, d2);
    if (R_IsNA(seen)) cached.cache.save(z, f);
    if (!ok) break;
    // Newton minimises the density without the higher-order correction
    // (a small, slowly varying term whose derivative is not formed).
    const double corrected = f;
    f = f0;
    if (std::isfinite(lastF) && std::fabs(z - lastZ) > 1e-3 &&
        f > lastF + 1e-10 * (1.0 + std::fabs(lastF))) {
      z = 0.5 * (z + lastZ);
      continue;
    }
    if (!(d2 > 0.0)) break;
    if ((floor > -INFINITY || steps != nullptr) && std::isfinite(d1)) {
      // The Laplace value of the quadratic model of f at this iterate.
      const double cheap = -(corrected - 0.5 * d1 * d1 / d2) +
                           0.5 * std::log(2.0 * M_PI / d2);
      if (steps != nullptr) {
        steps->push_back(CheapStep{cheap, z - d1 / d2, 1.0 / d2,
                                   static_cast<int>(cached.cache.args.size()),
                                   static_cast<long>(density.totalIwlsIterations)});
      }
      if (cheap < floor) {
        zMode = z - d1 / d2;
        zVar = 1.0 / d2;
        if (screened != nullptr) *screened = true;
        return cheap;
      }
    }
    lastZ = z;
    lastF = f;
    curvature = d2;
    double move = -d1 / d2;
    if (move > maxStep) move = maxStep;
    if (move < -maxStep) move = -maxStep;
    z += move;
    if (std::fabs(move) <= tolerance) {
      converged = true;
      break;
    }
  }
  if (!converged) {
    if (computation.debug) {
      Rprintf("\nlogIntegral: Newton steps in z did not converge, "
              "minimising by Brent's method");
    }
    return logIntegral(cached, zMode, zVar, computation);
  }
  // The curvature of the fixed-weight model is only close to that of f, and
  // the steps ignore the correction: the variance (and a last correction of
  // the mode) come from a central 3-point difference of f itself around the
  // last point, with a step of a quarter of the standard deviation.
  zMode = z;
  zVar = 1.0 / curvature;
  const double h = 0.25 * std::sqrt(zVar);
  const double fc = cached(lastZ);
  const double fm = cached(lastZ - h);
  const double fp = cached(lastZ + h);
  const double second = (fp - 2.0 * fc + fm) / (h * h);
  if (second > 0.0 && std::isfinite(second)) {
    const double shift = -(fp - fm) / (2.0 * h) / second;
    if (std::fabs(shift) < h) zMode = lastZ + shift;
    zVar = 1.0 / second;
  }
  if (computation.debug) {
    Rprintf("\nlogIntegral: finished minimization at mode %f with variance %f",
            zMode, zVar);
  }
  return gaussHermiteSum(cached, zMode, zVar, computation);
}

double glmGetLogMargLik(const ModelPar& model, const GlmModelData& data,
                        const Computation& computation,
                        GlmDiagnostics& diagnostics, double floor,
                        std::vector<CheapStep>* steps,
                        const std::vector<int>* nonZero) {
  diagnostics = GlmDiagnostics();
  double sum = 0.0;
  if (nonZero == nullptr) {
    checkLaplaceConfiguration(model, data.nCovs);
    for (double d : model.config) sum += d;
  } else {
    // The entries left out are 0, which the check accepts: it fails where
    // the whole configuration's would, with the same message.
    if (static_cast<int>(model.config.size()) != data.nCovs) {
      checkLaplaceConfiguration(model, data.nCovs);
    }
    for (int j : *nonZero) {
      if (j < 0 || j >= data.nCovs) {
        throw std::invalid_argument(
            "the positions of a model's included covariates are not positions "
            "of covariates");
      }
      if (!(model.config[j] >= 0.0)) checkLaplaceConfiguration(model, data.nCovs);
      sum += model.config[j];
    }
  }
  if (sum == 0.0) return data.nullModelLogMargLik;

  try {
    NegLogUnnormZDens density(model, data, computation.debug,
                              computation.higherOrderCorrection, 40, nonZero);
    density.observedInformation = computation.observedInformation;
    density.coefficientQuadrature = computation.coefficientQuadrature;
    CachedFunction<NegLogUnnormZDens> cached(&density);
    double zMode = 0.0, zVar = 0.0;
    struct Record {
      // Fills the counts also when logIntegral leaves by an exception.
      ~Record() {
        diagnostics.nZValues = static_cast<int>(cached.cache.args.size());
        diagnostics.nIwlsIterations =
            static_cast<long>(density.totalIwlsIterations);
      }
      GlmDiagnostics& diagnostics;
      const CachedFunction<NegLogUnnormZDens>& cached;
      const NegLogUnnormZDens& density;
    } record{diagnostics, cached, density};
    double value = R_NaN;
    // A screening search integrates every model in full.
    const bool profiled = computation.profileIntegration && steps == nullptr &&
                          floor == -INFINITY && std::isinf(computation.screenMargin) &&
                          profileZIntegral(density, cached, zMode, zVar,
                                           computation, value);
    if (!profiled) {
      value = integrateZDensity(density, cached, zMode, zVar, computation,
                                floor, &diagnostics.screened, steps);
    }
    density.reportDroppedCorrections();
    diagnostics.zMode = zMode;
    diagnostics.zVar = zVar;
    return value;
  } catch (const std::domain_error& error) {
    if (computation.debug) {
      Rprintf("\ngetLogMargLik: Model can not be included, because\n%s",
              error.what());
    }
    return R_NaN;
  }
}

double glmGetLogMargLik(const ModelPar& model, const GlmModelData& data,
                        const Computation& computation) {
  GlmDiagnostics diagnostics;
  return glmGetLogMargLik(model, data, computation, diagnostics);
}

}  // namespace quillmoor
