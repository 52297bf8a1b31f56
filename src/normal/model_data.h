// The data of a normal additive model, unpacked once per call, with the
// cross-products from which each model's marginal likelihood is evaluated
// without touching the n observations again.
#ifndef QUILLMOOR_NORMAL_MODEL_DATA_H
#define QUILLMOOR_NORMAL_MODEL_DATA_H

#include <RcppArmadillo.h>

#include <string>
#include <vector>

#include "models/model_par.h"
#include "normal/bayes_factor.h"

namespace quillmoor {

class ModelData {
 public:
  explicit ModelData(SEXP data);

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

  Rcpp::List rList;
  Rcpp::List rhoList;
  Rcpp::List zList;
  Rcpp::List lambdasList;
  Rcpp::NumericMatrix xR;
  arma::mat X;
  std::vector<std::vector<arma::mat>> zCrossProducts;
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

  // Derived: the flags as booleans (NA counts as TRUE), the bases read in
  // place, the smoothing parameters and eigenvalues, and cross-products of
  // the bases with the linear design and the response.
  std::vector<bool> continuousFlags;
  std::vector<Rcpp::NumericMatrix> zKeep;
  std::vector<arma::mat> zMatrices;
  std::vector<Rcpp::NumericVector> rhoValues;
  std::vector<Rcpp::NumericVector> lambdaValues;
  arma::mat XtX;
  arma::vec Xty;
  std::vector<arma::mat> ZtX;
  std::vector<arma::vec> Zty;
  std::vector<arma::vec> ZtCentredY;

 private:
  // Buffers reused by every evaluation, sized for the largest model.
  struct Workspace {
    std::vector<int> linear, smooth;
    std::vector<double> rho, M, G, B, Bdiag, w;
  };
  mutable Workspace ws;

  double logBF(int p, double R2) const;
  void collect(const ModelPar& model, std::vector<int>& linear,
               std::vector<int>& smooth) const;
};

}  // namespace quillmoor

#endif
