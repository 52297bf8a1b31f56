// The log marginal likelihood of a generalised model by the integrated
// Laplace approximation.
#include "glm/laplace.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>

#include "glm/z_density.h"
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
                        std::vector<CheapStep>* steps) {
  diagnostics = GlmDiagnostics();
  checkLaplaceConfiguration(model, data.nCovs);
  double sum = 0.0;
  for (double d : model.config) sum += d;
  if (sum == 0.0) return data.nullModelLogMargLik;

  try {
    NegLogUnnormZDens density(model, data, computation.debug,
                              computation.higherOrderCorrection, 40);
    density.observedInformation = computation.observedInformation;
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
    const double value = integrateZDensity(density, cached, zMode, zVar,
                                           computation, floor,
                                           &diagnostics.screened, steps);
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
