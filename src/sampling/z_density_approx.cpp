// The z proposal of the posterior sampler from the cached evaluations of the
// integrated Laplace approximation.
#include "sampling/z_density_approx.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>
#include <vector>

#include "glm/laplace.h"
#include "glm/z_density.h"
#include "numerics/function_cache.h"

namespace quillmoor {

namespace {

// Both guarded steps of the constructor, the integration and the building of the grid, take their
// message prefix from here, so the two failures read alike. The reason is appended unchanged after
// the line break.
std::runtime_error constructionFailure(const char* reason) {
  return std::runtime_error(
      std::string("\nZdensApprox: Marginal z density approximation could not "
                  "be constructed, because\n") +
      reason);
}

}  // namespace

void coverZGrid(CachedFunction<NegLogUnnormZDens>& cached, double zMode,
                double zVar) {
  // Without a finite mode and a positive finite variance the offsets have no scale, so the cache
  // stays as the integration left it.
  if (!(std::isfinite(zMode) && zVar > 0.0 && std::isfinite(zVar))) return;
  double lo = zMode, hi = zMode;
  for (std::size_t i = 0; i < cached.cache.args.size(); ++i) {
    // LinApproxDens drops non-finite log densities, so such a point must not count as covered
    // range. With no finite value lo and hi both stay at the mode and all twelve points are
    // evaluated.
    if (!std::isfinite(cached.cache.vals[i])) continue;
    lo = std::min(lo, cached.cache.args[i]);
    hi = std::max(hi, cached.cache.args[i]);
  }
  const double sd = std::sqrt(zVar);
  // The range is not widened inside the loop. With mode 1, sd 0.5 and finite values on [0, 2], x =
  // 2 gives 0, which is not below lo, and x = 3 gives -0.5, which is evaluated.
  for (double x : {0.5, 1.0, 2.0, 3.0, 4.5, 6.0}) {
    if (zMode - x * sd < lo) cached(zMode - x * sd);
    if (zMode + x * sd > hi) cached(zMode + x * sd);
  }
}

ZdensApprox::ZdensApprox(const ModelPar& model, const GlmModelData& data,
                         const Computation& computation)
    : zMode(0.0),
      logNormConst(data.nullModelLogMargLik),
      isNullModel(false) {
  double sum = 0.0;
  for (double d : model.config) sum += d;
  isNullModel = (sum == 0.0);
  // Leaves linApproxDens null, which is why the methods below test isNullModel before they use the
  // pointer.
  if (isNullModel) return;

  // Setting up the IWLS object is not part of the guarded steps.
  NegLogUnnormZDens density(model, data, computation.debug,
                            computation.higherOrderCorrection, 40);
  density.observedInformation = computation.observedInformation;
  density.coefficientQuadrature = computation.coefficientQuadrature;
  CachedFunction<NegLogUnnormZDens> cached(&density);

  std::vector<double> logDensValues;
  try {
    double zVar = 0.0;
    logNormConst =
        integrateZDensity(density, cached, zMode, zVar, computation);
    // Has to follow the integration, which sets zMode and zVar, and precede the copy below,
    // because LinApproxDens needs one log density per cached argument.
    coverZGrid(cached, zMode, zVar);
    density.reportDroppedCorrections();
    logDensValues.reserve(cached.cache.vals.size());
    // The cache holds negative log densities, hence the sign change before the normalising
    // constant is taken off.
    for (double v : cached.cache.vals) logDensValues.push_back(-v - logNormConst);
  } catch (const std::exception& error) {
    throw constructionFailure(error.what());
  }
  // A second try block, because a domain_error passes unchanged here while one from the
  // integration above gets the prefix.
  try {
    linApproxDens = std::make_shared<const LinApproxDens>(cached.cache.args,
                                                          logDensValues);
  } catch (const std::domain_error&) {
    // "LinApproxDens: not finite approximation detected" speaks for itself.
    throw;
  } catch (const std::exception& error) {
    throw constructionFailure(error.what());
  }
}

double ZdensApprox::logDens(double z) const {
  if (isNullModel) return 0.0;
  return std::log(linApproxDens->dens(z));
}

double ZdensApprox::sample() const {
  if (isNullModel) return 0.0;
  return linApproxDens->sample();
}

Rcpp::List ZdensApprox::getLinApproxDens() const {
  Rcpp::NumericVector args, dens;
  if (!isNullModel) {
    const auto& gridArgs = linApproxDens->getGridArgs();
    const auto& gridDens = linApproxDens->getGridDens();
    args = Rcpp::NumericVector(gridArgs.begin(), gridArgs.end());
    dens = Rcpp::NumericVector(gridDens.begin(), gridDens.end());
  }
  return Rcpp::List::create(Rcpp::Named("args") = args,
                            Rcpp::Named("dens") = dens);
}

}  // namespace quillmoor
