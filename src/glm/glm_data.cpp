// Unpacking and checking the data list of a generalised model.
#include "glm/glm_data.h"

#include <stdexcept>

#include "boundary/convert.h"

namespace quillmoor {

namespace {

// A double vector of length n copied into a column; `what` names it.
arma::vec column(SEXP x, int n, const std::string& what) {
  // The length is checked before the copy because the Armadillo constructor reads n values from
  // the pointer, whatever the vector really holds.
  const Rcpp::NumericVector values(x);
  checkLength(values.size(), n, what);
  return arma::vec(values.begin(), n);
}

}  // namespace

// One zero block serves every pair that lacks a basis, so such pairs take no entry in the map.
SplineCrossProducts::SplineCrossProducts(const AdditiveDesign& design_)
    : design(design_), zero(design_.dimSplineBasis, design_.dimSplineBasis,
                            arma::fill::zeros) {}

SplineCrossProducts::Row SplineCrossProducts::operator[](std::size_t i) const {
  return Row(*this, static_cast<int>(i));
}

std::size_t SplineCrossProducts::size() const {
  return static_cast<std::size_t>(design.nCovs);
}

// Row i holds only the pairs (i, i) to (i, nCovs - 1), so rows shorten as i grows.
std::size_t SplineCrossProducts::Row::size() const {
  return static_cast<std::size_t>(owner.design.nCovs - i);
}

// The index k is an offset from the diagonal, not a covariate: with nCovs = 4, row 1 and k = 2
// give j = 3 and the key 1 * 4 + 3 = 7.
const arma::mat& SplineCrossProducts::Row::operator[](std::size_t k) const {
  const int j = i + static_cast<int>(k);
  if (i < 0 || j >= owner.design.nCovs) {
    throw std::out_of_range("spline cross-product of a covariate out of range");
  }
  if (!owner.design.hasBasis[i] || !owner.design.hasBasis[j]) return owner.zero;
  // Since j is below nCovs, each pair has its own key; the 64-bit product avoids int overflow with
  // many covariates.
  const std::uint64_t key =
      static_cast<std::uint64_t>(i) * static_cast<std::uint64_t>(owner.design.nCovs) +
      static_cast<std::uint64_t>(j);
  const auto found = owner.blocks.find(key);
  if (found != owner.blocks.end()) return found->second;
  // A view of the block the design keeps (the GLM code never trims it).
  const int d = owner.design.dimSplineBasis;
  // Armadillo's constructor for borrowed memory takes a non-const pointer, hence the cast. The
  // flags false and true mean no copy and a fixed size, so the design's block must outlive the
  // view.
  double* block = const_cast<double*>(owner.design.splineCross(i, j));
  // References to elements of an unordered_map survive rehashing, so a block returned earlier
  // stays valid when later reads add more.
  return owner.blocks.emplace(key, arma::mat(block, d, d, false, true))
      .first->second;
}

// Members are initialised in the order of their declaration in the class, so rList and design must
// stay declared ahead of the members that read them. The reference members point into design,
// which is why the class cannot be copied.
GlmModelData::GlmModelData(SEXP data)
    : rList(asList(data)),
      design(rList),
      familyList(asList(getElement(rList, "family"))),
      xR(design.xR),
      X(design.X),
      zCrossProducts(design),
      nObs(design.nObs),
      nCovs(design.nCovs),
      dimSplineBasis(design.dimSplineBasis),
      continuous(design.continuous),
      degrees(design.degrees),
      nDegrees(design.nDegrees),
      continuousCovs(design.continuousCovs),
      nContinuousCovs(design.nContinuousCovs),
      zMatrices(design.zMatrices),
      rhoValues(design.rhoValues),
      lambdaValues(design.lambdaValues) {
  Y = column(getElement(rList, "Y"), nObs, "\"Y\"");

  // Without observations the mean is set to NaN instead of being taken of an empty vector;
  // centredY is then empty and sumSquaresY is 0.
  const double mean = nObs > 0 ? arma::mean(Y) : R_NaN;
  centredY = Y - mean;
  sumSquaresY = arma::dot(centredY, centredY);

  weightMatrixEntries = column(getElement(rList, "weightMatrixEntries"), nObs,
                               "\"weightMatrixEntries\"");
  sqrtWeightMatrixEntries = arma::sqrt(weightMatrixEntries);
  // Must come before the first read of zCrossProducts: a block once kept in its map is not
  // requested from the design again.
  design.weightBy(weightMatrixEntries);

  linPredStart = column(getElement(familyList, "linPredStart"), nObs,
                        "\"linPredStart\" of \"family\"");
  dispersions = column(getElement(familyList, "dispersions"), nObs,
                       "\"dispersions\" of \"family\"");
  offsets = column(getElement(familyList, "offsets"), nObs,
                   "\"offsets\" of \"family\"");
  nullModelLogMargLik = asDouble(getElement(rList, "nullModelLogMargLik"));
  family = asString(getElement(familyList, "family"));
  link = asString(getElement(familyList, "link"));

  // True for these two pairs alone; a gaussian family gives false with any link.
  canonicalLink = (family == "binomial" && link == "logit") ||
                  (family == "poisson" && link == "log");

  // Appended in covariate order, so that index j here matches index j in the design.
  for (int j = 0; j < nCovs; ++j) zIsZero.push_back(!design.hasBasis[j]);

  gPrior = makeGPrior(getElement(rList, "gPrior"));

  // These prior weights go to the distribution and are separate from weightMatrixEntries, which
  // weight the design.
  const arma::vec weights = column(getElement(familyList, "weights"), nObs,
                                   "\"weights\" of \"family\"");
  // Read for every family, although makeDistribution hands it to the Gaussian alone.
  const double phi = asDouble(getElement(familyList, "phi"));
  familyType = parseFamily(family);
  distribution = makeDistribution(familyType, Y, weights, phi);
  linkType = parseLink(link);
  linkFunction = makeLink(linkType);
}

double GlmModelData::getSmoothingParameter(int j, double df) const {
  return design.smoothingParameter(j, df);
}

}  // namespace quillmoor
