// The proposal density of z = log(g) of one generalised model: the
// evaluations made by the integrated Laplace approximation, normalised by
// its result, as a piecewise-linear density.
#ifndef QUILLMOOR_SAMPLING_Z_DENSITY_APPROX_H
#define QUILLMOOR_SAMPLING_Z_DENSITY_APPROX_H

#include <RcppArmadillo.h>

#include <memory>

#include "glm/computation.h"
#include "glm/glm_data.h"
#include "glm/z_density.h"
#include "models/model_par.h"
#include "numerics/function_cache.h"
#include "sampling/linear_approx_dens.h"

namespace quillmoor {

// Evaluates f at mode + sd x for x = +-0.5, 1, 2, 3, 4.5, 6 (sd the square
// root of var) wherever that lies outside the range of the finite values
// cached so far, so that the grid covers the posterior of z also when the
// integration needed few points (a rule of few nodes).
void coverZGrid(CachedFunction<NegLogUnnormZDens>& cached, double zMode,
                double zVar);

class ZdensApprox {
 public:
  // Integrates the model's z density as glmGetLogMargLik does and keeps the
  // evaluations. A failure of the integration or of the grid is an error
  // "\nZdensApprox: Marginal z density approximation could not be
  // constructed, because\n..." (a non-finite grid keeps its own message); a
  // failure to set up the model's IWLS reaches the caller unchanged.
  ZdensApprox(const ModelPar& model, const GlmModelData& data,
              const Computation& computation);

  // log density at z: 0 for the null model, -Inf outside the grid.
  double logDens(double z) const;
  // One draw (one uniform number); 0 without a draw for the null model.
  double sample() const;
  // list(args, dens): the grid with its end points and the normalised
  // density there; both empty for the null model.
  Rcpp::List getLinApproxDens() const;

  double zMode;
  double logNormConst;
  bool isNullModel;
  // Empty (null) for the null model; immutable and so shared by copies.
  std::shared_ptr<const LinApproxDens> linApproxDens;
};

}  // namespace quillmoor

#endif
