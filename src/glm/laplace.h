// The integrated Laplace approximation: the log integral over z of the
// unnormalised marginal posterior density of z, and the log marginal
// likelihood of one generalised model.
#ifndef QUILLMOOR_GLM_LAPLACE_H
#define QUILLMOOR_GLM_LAPLACE_H

#include <RcppArmadillo.h>

#include <cstdio>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "boundary/convert.h"
#include "glm/computation.h"
#include "glm/glm_data.h"
#include "models/model_par.h"
#include "numerics/brent.h"
#include "numerics/function_cache.h"
#include "numerics/numeric_derivative.h"
#include "numerics/safe_sum.h"

namespace quillmoor {

// What one evaluation of a model cost and where its z posterior lies.
struct GlmDiagnostics {
  double zMode = R_NaN;
  double zVar = R_NaN;
  int nZValues = 0;              // distinct z values evaluated
  long nIwlsIterations = 0;      // IWLS iterations over all of them
  bool screened = false;         // the value is the cheap one of a Newton step
};

// A point at which the screening compared a cheap value with its floor: the
// cheap value and what a model screened there keeps (the mode and variance
// of the quadratic model, and the work done so far).
struct CheapStep {
  double cheap;
  double zMode;
  double zVar;
  int nZValues;
  long nIwlsIterations;
};

// The range of z = log g searched for the mode of the z density.
constexpr double Z_SEARCH_LOWER = -100.0;
constexpr double Z_SEARCH_UPPER = 200.0;
// Tolerance of Brent's search for the mode: 2^-13, the fourth root of the
// double epsilon.
constexpr double Z_MODE_TOLERANCE = 0.0001220703125;
// The nested numerical derivative's first step, number of tableau rows,
// step ratio, largest accepted error and its growth factor.
constexpr double DERIVATIVE_FIRST_STEP = 0.1;
constexpr int DERIVATIVE_ROWS = 10;
constexpr double DERIVATIVE_STEP_RATIO = 1.4;
constexpr double DERIVATIVE_MAX_ERROR = std::numeric_limits<double>::max();
constexpr double DERIVATIVE_SAFE_FACTOR = 2.0;
// The variance of z taken when the numerical second derivative is not
// positive (a minimisation that did not converge).
constexpr double Z_FALLBACK_VARIANCE = 15.0;

// The log integral of a rule, or a domain error when it is not finite.
inline double finiteLogIntegral(double result) {
  if (std::isfinite(result)) return result;
  std::string value;
  if (std::isnan(result)) {
    value = "nan";
  } else {
    char buffer[64];
    std::snprintf(buffer, sizeof(buffer), "%g", result);
    value = buffer;
  }
  throw std::domain_error(
      "logIntegral: got non-finite log integral approximation " + value);
}

// log of the integral of exp(-f(z)) dz: Brent's minimum of f on
// [Z_SEARCH_LOWER, Z_SEARCH_UPPER], the variance from the nested numerical
// second derivative there, and the computation's Gauss-Hermite rule centred
// and scaled accordingly. A non-finite result is a domain_error.
template <class F>
double logIntegral(F& f, double& zMode, double& zVar,
                   const Computation& computation) {
  Brent<F> minimiser(&f, Z_SEARCH_LOWER, Z_SEARCH_UPPER, Z_MODE_TOLERANCE);
  zMode = minimiser.minimize();

  typedef AccurateNumericDerivative<F> FirstDerivative;
  FirstDerivative first(&f, DERIVATIVE_FIRST_STEP, DERIVATIVE_ROWS, DERIVATIVE_STEP_RATIO,
                        DERIVATIVE_MAX_ERROR, DERIVATIVE_SAFE_FACTOR);
  const AccurateNumericDerivative<FirstDerivative> second(
      &first, DERIVATIVE_FIRST_STEP, DERIVATIVE_ROWS, DERIVATIVE_STEP_RATIO,
      DERIVATIVE_MAX_ERROR, DERIVATIVE_SAFE_FACTOR);
  zVar = 1.0 / second(zMode);
  if (zVar <= 0.0) {
    char buffer[256];
    std::snprintf(buffer, sizeof(buffer),
                  "\nlogIntegral: Non-positive variance estimate %f "
                  "encountered!\nProbably the optimization did not "
                  "converge.\nResetting to default variance",
                  zVar);
    rWarning(buffer);
    zVar = Z_FALLBACK_VARIANCE;
  }
  if (computation.debug) {
    Rprintf("\nlogIntegral: finished minimization at mode %f with variance %f",
            zMode, zVar);
  }

  std::vector<double> nodes, logWeights;
  computation.gaussHermite.getNodesAndLogWeights(zMode, zVar, nodes,
                                                 logWeights);
  SafeSum terms;
  for (std::size_t k = 0; k < nodes.size(); ++k) {
    terms.add(static_cast<long double>(logWeights[k] - f(nodes[k])));
  }
  return finiteLogIntegral(static_cast<double>(terms.logSumExp()));
}

class NegLogUnnormZDens;

// log of the integral of exp(-f(z)) dz for the z density of a model: Newton
// steps from z = log(n) / 2 with the analytic first derivative and the
// fixed-weight curvature of the density; the variance (and a last shift of
// the mode) from a central 3-point difference of f a quarter of a standard
// deviation either side; the computation's Gauss-Hermite rule there, its
// nodes evaluated from the centre outwards, each converging IWLS only as
// far as its weight requires. Falls back to logIntegral (Brent and
// the numerical second derivative) when Newton does not converge, meets a
// non-positive curvature or leaves [-100, 200]. Every evaluation goes
// through `cached`, which wraps `density`.
//
// Screening: at every Newton iterate the quadratic model of f there gives a
// cheap Laplace value, -(f - d1^2 / (2 d2)) + log(2 pi / d2) / 2. When it
// lies below `floor`, that value is returned at once, with the mode and
// variance of the quadratic model, and `screened` (if given) is set; the
// iterates, and so the decision, depend on the model alone. With floor
// minus infinity the computation is the full one. `steps`, if given,
// receives every such point of the computation (with any floor).
double integrateZDensity(NegLogUnnormZDens& density,
                         CachedFunction<NegLogUnnormZDens>& cached,
                         double& zMode, double& zVar,
                         const Computation& computation,
                         double floor = -std::numeric_limits<double>::infinity(),
                         bool* screened = nullptr,
                         std::vector<CheapStep>* steps = nullptr);

// The log marginal likelihood of the model: the data's stored value for the
// null model, NaN for a model that cannot be included. The configuration
// must have one non-negative value per covariate (an R error otherwise).
double glmGetLogMargLik(const ModelPar& model, const GlmModelData& data,
                        const Computation& computation);

// The same, filling `diagnostics` (mode and variance of z stay NaN for the
// null model and for models that cannot be included); a cheap value below
// `floor` may stand for the full one (see integrateZDensity; the null
// model's stored value is never screened). `steps`, if given, receives the
// points at which cheap values were compared with the floor (see
// integrateZDensity). `nonZero`, where given, holds the increasing
// positions of the configuration's entries that are not 0, and only those
// are read; the value is the same to the last bit.
double glmGetLogMargLik(const ModelPar& model, const GlmModelData& data,
                        const Computation& computation,
                        GlmDiagnostics& diagnostics,
                        double floor = -std::numeric_limits<double>::infinity(),
                        std::vector<CheapStep>* steps = nullptr,
                        const std::vector<int>* nonZero = nullptr);

}  // namespace quillmoor

#endif
