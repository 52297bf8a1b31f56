// The log marginal likelihood of a generalised model by the integrated
// Laplace approximation.
#include "glm/laplace.h"

#include "glm/z_density.h"
#include "numerics/function_cache.h"

namespace quillmoor {

namespace {

void checkLaplaceConfiguration(const ModelPar& model, int nCovs) {
  if (static_cast<int>(model.config.size()) != nCovs) {
    Rcpp::stop("the model configuration has %d entries but the data have %d "
               "covariates",
               static_cast<int>(model.config.size()), nCovs);
  }
  for (double d : model.config) {
    if (!(d >= 0.0)) {
      Rcpp::stop("the degrees of freedom of a model configuration must be 0, "
                 "1 or above 1");
    }
  }
}

}  // namespace

double glmGetLogMargLik(const ModelPar& model, const GlmModelData& data,
                        const Computation& computation,
                        GlmDiagnostics& diagnostics) {
  diagnostics = GlmDiagnostics();
  checkLaplaceConfiguration(model, data.nCovs);
  double sum = 0.0;
  for (double d : model.config) sum += d;
  if (sum == 0.0) return data.nullModelLogMargLik;

  try {
    NegLogUnnormZDens density(model, data, computation.debug,
                              computation.higherOrderCorrection, 40);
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
    const double value = logIntegral(cached, zMode, zVar, computation);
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
