// The data of a generalised additive model, unpacked once per call, with the
// weighted cross-products of the spline bases that every model evaluation
// reuses, and the family, link and g-prior parsed into typed objects.
#ifndef QUILLMOOR_GLM_GLM_DATA_H
#define QUILLMOOR_GLM_GLM_DATA_H

#include <RcppArmadillo.h>

#include <memory>
#include <string>
#include <vector>

#include "glm/distributions.h"
#include "glm/g_priors.h"
#include "glm/links.h"

namespace quillmoor {

class GlmModelData {
 public:
  explicit GlmModelData(SEXP data);
  GlmModelData(const GlmModelData&) = delete;
  GlmModelData& operator=(const GlmModelData&) = delete;

  // Smoothing parameter of covariate j for df degrees of freedom.
  double getSmoothingParameter(int j, double df) const;

  Rcpp::List rList;
  Rcpp::List rhoList;
  Rcpp::List zList;
  Rcpp::List lambdasList;
  Rcpp::List familyList;
  Rcpp::NumericMatrix xR;
  arma::mat X;  // read in place from xR
  // zCrossProducts[i][j - i] = Z(i)' diag(weightMatrixEntries) Z(j), i <= j.
  std::vector<std::vector<arma::mat>> zCrossProducts;
  int nObs;
  int nCovs;
  int dimSplineBasis;
  Rcpp::LogicalVector continuous;
  std::vector<int> degrees;
  int nDegrees;
  arma::vec Y;
  arma::vec centredY;
  double sumSquaresY;
  std::vector<int> continuousCovs;
  int nContinuousCovs;
  arma::vec weightMatrixEntries;
  arma::vec sqrtWeightMatrixEntries;
  arma::vec linPredStart;
  arma::vec dispersions;
  arma::vec offsets;
  double nullModelLogMargLik;
  std::unique_ptr<GPrior> gPrior;
  std::unique_ptr<Link> linkFunction;
  std::unique_ptr<Distribution> distribution;
  std::string family;
  std::string link;
  bool canonicalLink;

  // The names parsed once, for code that branches on them.
  FamilyType familyType;
  LinkType linkType;
  // The spline bases read in place (checked to be nObs x dimSplineBasis),
  // whether each is all zeros, and the smoothing parameters and eigenvalues.
  std::vector<Rcpp::NumericMatrix> zKeep;
  std::vector<arma::mat> zMatrices;
  std::vector<bool> zIsZero;
  std::vector<Rcpp::NumericVector> rhoValues;
  std::vector<Rcpp::NumericVector> lambdaValues;
};

}  // namespace quillmoor

#endif
