// Metropolis-Hastings sampling of the joint posterior of the coefficients
// and z = log(g) of one generalised model, with the terms of a
// Chib-Jeliazkov estimate of its marginal likelihood.
#ifndef QUILLMOOR_SAMPLING_MCMC_H
#define QUILLMOOR_SAMPLING_MCMC_H

#include <RcppArmadillo.h>

#include <cstdint>
#include <cstdio>
#include <stdexcept>
#include <string>

#include "glm/computation.h"
#include "glm/glm_data.h"
#include "models/model_par.h"
#include "sampling/mcmc_state.h"
#include "sampling/z_density_approx.h"

namespace quillmoor {

// What one sampler run leaves: the z proposal (with the integrated Laplace
// approximation), the stored draws and terms, and the chain's summaries.
struct McmcRun {
  McmcRun(const ZdensApprox& zApprox_, const Samples& samples_)
      : zApprox(zApprox_), samples(samples_) {}
  ZdensApprox zApprox;
  Samples samples;
  std::uint32_t nAccepted = 0;
  double acceptanceRatio = R_NaN;
  double mcmcEstimate = R_NaN;
  double mcmcSe = NA_REAL;
};

// Runs the chain. Random numbers come from R's generator in a fixed order,
// so the same seed gives the same chain. A domain error inside iteration i
// is the error "Error in MCMC iteration i because\n<its message>".
McmcRun glmGetSamples(const ModelPar& model, const GlmModelData& data,
                      const McmcOptions& options,
                      const Computation& computation);

// Runs one iteration's body; a domain error raised there becomes a
// runtime_error naming the (0-based) iteration, other exceptions pass.
template <class F>
void runGuardedIteration(std::uint32_t iteration, F&& body) {
  try {
    body();
  } catch (const std::domain_error& error) {
    char prefix[64];
    std::snprintf(prefix, sizeof(prefix), "Error in MCMC iteration %d because\n",
                  static_cast<int>(iteration));
    throw std::runtime_error(std::string(prefix) + error.what());
  }
}

}  // namespace quillmoor

#endif
