// The proposal density of z = log(g) of one generalised model: the
// evaluations made by the integrated Laplace approximation, normalised by
// its result, as a piecewise-linear density.
#ifndef QUILLMOOR_SAMPLING_Z_DENSITY_APPROX_H
#define QUILLMOOR_SAMPLING_Z_DENSITY_APPROX_H

#include <RcppArmadillo.h>

#include <memory>

#include "glm/computation.h"
#include "glm/glm_data.h"
#include "models/model_par.h"
#include "sampling/linear_approx_dens.h"

namespace quillmoor {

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
