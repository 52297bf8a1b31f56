// The older normal-model data format, in which each covariate's spline part
// is the n x n matrix Z_j Z_j', evaluated with n x n factorisations.
#ifndef QUILLMOOR_NORMAL_DENSE_DATA_H
#define QUILLMOOR_NORMAL_DENSE_DATA_H

#include <RcppArmadillo.h>

#include <string>
#include <vector>

#include "models/model_par.h"
#include "normal/bayes_factor.h"

namespace quillmoor {

class DenseModelData {
 public:
  explicit DenseModelData(SEXP data);

  // R2 (not capped) and log marginal likelihood of one model; a failed
  // factorisation or solve ends the call with an error.
  double getLogMargLik(const ModelPar& model, double& R2) const;

  Rcpp::List rList;
  std::vector<Rcpp::NumericVector> rhoValues;
  std::vector<Rcpp::NumericMatrix> tcrossKeep;
  std::vector<arma::mat> zTcross;
  Rcpp::NumericMatrix xR;
  std::vector<int> columnStart;  // offsets of each covariate's columns in X
  arma::mat X;
  int nObs;
  int nCovs;
  NormalGPrior gPrior;
  arma::vec y;
  double meanY;
  std::vector<bool> continuous;
  std::vector<int> degrees;
};

}  // namespace quillmoor

#endif
