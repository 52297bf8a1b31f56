// The data of a normal additive model, unpacked once per call. Each model's
// marginal likelihood is evaluated from cross-products of the columns it
// uses, which the shared additive design forms once per pair of covariates
// when a model first needs them: work and memory follow the models
// evaluated, not the number of candidate covariates.
#ifndef QUILLMOOR_NORMAL_MODEL_DATA_H
#define QUILLMOOR_NORMAL_MODEL_DATA_H

#include <RcppArmadillo.h>

#include <cstddef>
#include <string>
#include <vector>

#include "models/additive_design.h"
#include "models/model_par.h"
#include "normal/bayes_factor.h"

namespace quillmoor {

class ModelData {
 public:
  explicit ModelData(SEXP data);
  ModelData(const ModelData&) = delete;
  ModelData& operator=(const ModelData&) = delete;

  // Log marginal likelihood (not a number when the model cannot be
  // evaluated) and, when it could be computed, the model's R2.
  double getLogMargLik(const ModelPar& model, double& R2) const;

#ifdef QUILLMOOR_TEST_BUILD
  // The same quantity by the step-by-step algorithm on m x n matrices: the
  // reference that the cross-product evaluation is tested against, compiled
  // into test builds only.
  double getLogMargLikStepwise(const ModelPar& model, double& R2) const;
#endif

  // Smoothing parameter of covariate j for df degrees of freedom.
  double getSmoothingParameter(int j, double df) const;

  // Log Bayes factor of a model with p linear columns and the given R2
  // against the intercept-only model, under the data's prior on g.
  double logBF(int p, double R2) const;

  // A pivot of the Cholesky factor of a Gram matrix whose square falls below
  // this fraction of the diagonal entry marks a linearly dependent column.
  static constexpr double RANK_TOLERANCE = 1e-10;

  // Cached cross-products are dropped between evaluations once they hold
  // more than this many doubles (32 MiB).
  static const std::size_t CACHE_DOUBLES = std::size_t(1) << 22;

  Rcpp::List rList;
  AdditiveDesign design;
  // The design's linear part, bases, smoothing parameters and eigenvalues.
  const Rcpp::NumericMatrix& xR;
  const arma::mat& X;
  const std::vector<arma::mat>& zMatrices;
  const std::vector<Rcpp::NumericVector>& rhoValues;
  const std::vector<Rcpp::NumericVector>& lambdaValues;
  int nObs;
  int nCovs;
  int dimSplineBasis;
  Rcpp::LogicalVector continuous;
  NormalGPrior gPrior;
  std::vector<int> degrees;
  int nDegrees;
  arma::vec y;
  arma::vec centredY;
  double sumSquaresY;
  std::vector<int> continuousCovs;
  int nContinuousCovs;
  std::vector<bool> continuousFlags;  // NA counts as TRUE
  arma::vec Xty;  // X'y, one value per column of X

 private:
  // Buffers reused by every evaluation, grown to the largest model seen.
  struct Workspace {
    std::vector<int> linear, smooth;
    std::vector<double> rho, M, G, B, Bdiag, w;
  };
  mutable Workspace ws;

  void collect(const ModelPar& model, std::vector<int>& linear,
               std::vector<int>& smooth) const;
};

}  // namespace quillmoor

#endif
