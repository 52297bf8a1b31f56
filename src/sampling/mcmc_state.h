// Value types of the GLM posterior sampler: its run lengths, one state of
// the chain with the density of proposing it, and the store of its output.
#ifndef QUILLMOOR_SAMPLING_MCMC_STATE_H
#define QUILLMOOR_SAMPLING_MCMC_STATE_H

#include <RcppArmadillo.h>

#include <cstdint>
#include <vector>

#include "glm/glm_data.h"
#include "glm/iwls.h"
#include "models/model_par.h"
#include "sampling/z_density_approx.h"

namespace quillmoor {

class McmcOptions {
 public:
  // From list(samples, burnin, step, iterations, nIwlsIterations), each a
  // whole number in 0 ... 2^32 - 1 (an error naming the element otherwise).
  // A step of 0 and a number of samples other than the number of stored
  // iterations are errors too.
  explicit McmcOptions(SEXP options);

  // Whether iteration i (from 0) is stored.
  bool isStored(std::uint32_t i) const {
    return i >= burnin && (i - burnin + 1) % step == 0;
  }
  // floor((iterations - burnin) / step), or 0 when iterations <= burnin.
  static std::uint32_t nStoredIterations(std::uint32_t burnin,
                                         std::uint32_t step,
                                         std::uint32_t iterations);

  std::uint32_t samples;
  std::uint32_t burnin;
  std::uint32_t step;
  std::uint32_t iterations;
  std::uint32_t nIwlsIterations;
};

class McmcState {
 public:
  // Coefficients of length nCoefs, z missing (NA), proposal sized for nObs
  // observations.
  McmcState(const ZdensApprox& zApprox_, int nCoefs, int nObs);

  // log density of proposing `parameter`: the z approximation at z plus the
  // normal density of the coefficients with the mean and precision factor of
  // proposalInfo.
  double computeLogProposalDens() const;

  Parameter parameter;
  double logUnPosteriorDens;
  IwlsResults proposalInfo;
  ZdensApprox zApprox;
};

class Samples {
 public:
  // The coefficient store is allocated here at full size (nCoefs x nSamples).
  Samples(const ModelPar& model, const GlmModelData& data,
          std::uint32_t nSamples_);

  // Next column and z; an error once nSamples columns are stored.
  void storeParameters(const Parameter& parameter);
  void storeTerms(double numerator, double denominator) {
    numeratorTerms.push_back(numerator);
    denominatorTerms.push_back(denominator);
  }

  // list(t, intercept, linearCoefs, splineCoefs, z); the covariate names are
  // the column names of the data's "X".
  Rcpp::List convert2list(const GlmModelData& data) const;

  std::uint32_t nSamples;
  arma::mat coefsSamples;
  std::uint32_t nStored;
  std::vector<double> zSamples;
  std::vector<double> numeratorTerms;
  std::vector<double> denominatorTerms;
  std::vector<int> linearColumns;  // columns of X, in order
  std::vector<int> splineCovs;
  int dimSplineBasis;
};

// The column names of the data's covariate matrix; an error naming "X" when
// it has none (or not one per covariate).
Rcpp::CharacterVector covariateNames(const GlmModelData& data);

}  // namespace quillmoor

#endif
