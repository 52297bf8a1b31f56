// The data of a generalised additive model, unpacked once per call: the
// additive design with its cross-products weighted by the null-model working
// weights, and the family, link and g-prior parsed into typed objects.
#ifndef QUILLMOOR_GLM_GLM_DATA_H
#define QUILLMOOR_GLM_GLM_DATA_H

#include <RcppArmadillo.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "glm/distributions.h"
#include "glm/g_priors.h"
#include "glm/links.h"
#include "models/additive_design.h"

namespace quillmoor {

// Z(i)' diag(weightMatrixEntries) Z(j) for i <= j, read as
// products[i][j - i]: each block is formed by the design when first read and
// kept; a covariate without a basis gives a zero block.
class SplineCrossProducts {
 public:
  class Row {
   public:
    Row(const SplineCrossProducts& owner_, int i_) : owner(owner_), i(i_) {}
    const arma::mat& operator[](std::size_t k) const;
    std::size_t size() const;

   private:
    const SplineCrossProducts& owner;
    int i;
  };

  explicit SplineCrossProducts(const AdditiveDesign& design_);
  Row operator[](std::size_t i) const;
  std::size_t size() const;

 private:
  const AdditiveDesign& design;
  arma::mat zero;
  mutable std::unordered_map<std::uint64_t, arma::mat> blocks;
};

class GlmModelData {
 public:
  explicit GlmModelData(SEXP data);
  GlmModelData(const GlmModelData&) = delete;
  GlmModelData& operator=(const GlmModelData&) = delete;

  // Smoothing parameter of covariate j for df degrees of freedom.
  double getSmoothingParameter(int j, double df) const;

  Rcpp::List rList;
  AdditiveDesign design;  // weighted by weightMatrixEntries
  Rcpp::List familyList;
  const Rcpp::NumericMatrix& xR;
  const arma::mat& X;  // read in place from xR
  // zCrossProducts[i][j - i] = Z(i)' diag(weightMatrixEntries) Z(j), i <= j.
  SplineCrossProducts zCrossProducts;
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
  const std::vector<arma::mat>& zMatrices;
  std::vector<bool> zIsZero;
  const std::vector<Rcpp::NumericVector>& rhoValues;
  const std::vector<Rcpp::NumericVector>& lambdaValues;
};

}  // namespace quillmoor

#endif
