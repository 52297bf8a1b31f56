// Unpacking and checking the data list of a generalised model.
#include "glm/glm_data.h"

#include <sstream>
#include <stdexcept>

#include "boundary/convert.h"
#include "numerics/zeroin.h"

namespace quillmoor {

namespace {

// A double vector of length n copied into a column; `what` names it.
arma::vec column(SEXP x, int n, const std::string& what) {
  const Rcpp::NumericVector values(x);
  checkLength(values.size(), n, what);
  return arma::vec(values.begin(), n);
}

bool allZero(const arma::mat& m) {
  for (arma::uword k = 0; k < m.n_elem; ++k) {
    if (m[k] != 0.0) return false;  // NaN is not zero
  }
  return true;
}

}  // namespace

GlmModelData::GlmModelData(SEXP data)
    : rList(asList(data)),
      rhoList(asList(getElement(rList, "rho.list"))),
      zList(asList(getElement(rList, "Z.list"))),
      lambdasList(asList(getElement(rList, "lambdas.list"))),
      familyList(asList(getElement(rList, "family"))),
      xR(getElement(rList, "X")),
      X(xR.begin(), xR.nrow(), xR.ncol(), false, true),
      nObs(asInt(getElement(rList, "nObs"))),
      nCovs(asInt(getElement(rList, "nCovs"))),
      dimSplineBasis(asInt(getElement(rList, "dimSplineBasis"))),
      continuous(getElement(rList, "continuous")),
      degrees(Rcpp::as<std::vector<int>>(getElement(rList, "degrees"))),
      nDegrees(static_cast<int>(degrees.size())) {
  if (nObs < 0 || nCovs < 0 || dimSplineBasis < 0) {
    throw std::invalid_argument(
        "\"nObs\", \"nCovs\" and \"dimSplineBasis\" must not be negative");
  }
  Y = column(getElement(rList, "Y"), nObs, "\"Y\"");

  const double mean = nObs > 0 ? arma::mean(Y) : R_NaN;
  centredY = Y - mean;
  sumSquaresY = arma::dot(centredY, centredY);

  weightMatrixEntries = column(getElement(rList, "weightMatrixEntries"), nObs,
                               "\"weightMatrixEntries\"");
  sqrtWeightMatrixEntries = arma::sqrt(weightMatrixEntries);

  linPredStart = column(getElement(familyList, "linPredStart"), nObs,
                        "\"linPredStart\" of \"family\"");
  dispersions = column(getElement(familyList, "dispersions"), nObs,
                       "\"dispersions\" of \"family\"");
  offsets = column(getElement(familyList, "offsets"), nObs,
                   "\"offsets\" of \"family\"");
  nullModelLogMargLik = asDouble(getElement(rList, "nullModelLogMargLik"));
  family = asString(getElement(familyList, "family"));
  link = asString(getElement(familyList, "link"));

  canonicalLink = (family == "binomial" && link == "logit") ||
                  (family == "poisson" && link == "log");

  if (static_cast<int>(X.n_rows) != nObs ||
      static_cast<int>(X.n_cols) != nCovs) {
    std::ostringstream msg;
    msg << "\"X\" must be a " << nObs << " x " << nCovs << " matrix";
    throw std::invalid_argument(msg.str());
  }
  checkLength(continuous.size(), nCovs, "\"continuous\"");
  for (int j = 0; j < nCovs; ++j) {
    if (continuous[j] != 0) continuousCovs.push_back(j);  // NA counts as TRUE
  }
  nContinuousCovs = static_cast<int>(continuousCovs.size());

  if (nDegrees < 2 || degrees[0] != 0 || degrees[1] != 1) {
    Rcpp::stop("Degree vector must start with 0, 1 !");
  }

  checkListLength(zList, nCovs, "Z.list");
  checkListLength(rhoList, nCovs, "rho.list");
  checkListLength(lambdasList, nCovs, "lambdas.list");
  for (int j = 0; j < nCovs; ++j) {
    std::ostringstream what;
    what << "entry " << j + 1 << " of \"Z.list\"";
    Rcpp::NumericMatrix z =
        shapedMatrix(zList[j], nObs, dimSplineBasis, what.str());
    zKeep.push_back(z);  // keeps a reshaped or coerced copy alive
    zMatrices.emplace_back(z.begin(), nObs, dimSplineBasis, false, true);
    zIsZero.push_back(allZero(zMatrices.back()));
    rhoValues.emplace_back(rhoList[j]);
    lambdaValues.emplace_back(lambdasList[j]);
  }

  // A product with an all-zero basis is zero: such covariates (those that
  // cannot be smooth) cost nothing here.
  zCrossProducts.resize(nCovs);
  for (int i = 0; i < nCovs; ++i) {
    if (zIsZero[i]) {
      for (int j = i; j < nCovs; ++j) {
        zCrossProducts[i].push_back(
            arma::zeros<arma::mat>(dimSplineBasis, dimSplineBasis));
      }
      continue;
    }
    const arma::mat weightedT =
        (zMatrices[i].each_col() % weightMatrixEntries).t();
    for (int j = i; j < nCovs; ++j) {
      if (zIsZero[j]) {
        zCrossProducts[i].push_back(
            arma::zeros<arma::mat>(dimSplineBasis, dimSplineBasis));
      } else {
        zCrossProducts[i].push_back(weightedT * zMatrices[j]);
      }
    }
  }

  gPrior = makeGPrior(getElement(rList, "gPrior"));

  const arma::vec weights = column(getElement(familyList, "weights"), nObs,
                                   "\"weights\" of \"family\"");
  const double phi = asDouble(getElement(familyList, "phi"));
  familyType = parseFamily(family);
  distribution = makeDistribution(familyType, Y, weights, phi);
  linkType = parseLink(link);
  linkFunction = makeLink(linkType);
}

double GlmModelData::getSmoothingParameter(int j, double df) const {
  const Rcpp::NumericVector& rho = rhoValues[j];
  const Rcpp::NumericVector& lambdas = lambdaValues[j];
  return smoothingParameter(rho.begin(), rho.size(), lambdas.begin(),
                            lambdas.size(), j, df);
}

}  // namespace quillmoor
