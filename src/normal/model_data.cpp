// Unpacking and checking the data list of a normal model.
#include "normal/model_data.h"

#include <sstream>

#include "boundary/convert.h"
#include "numerics/zeroin.h"

namespace quillmoor {

ModelData::ModelData(SEXP data)
    : rList(asList(data)),
      rhoList(asList(getElement(rList, "rho.list"))),
      zList(asList(getElement(rList, "Z.list"))),
      lambdasList(asList(getElement(rList, "lambdas.list"))),
      xR(getElement(rList, "X")),
      X(xR.begin(), xR.nrow(), xR.ncol(), false, true),
      nObs(asInt(getElement(rList, "nObs"))),
      nCovs(asInt(getElement(rList, "nCovs"))),
      dimSplineBasis(asInt(getElement(rList, "dimSplineBasis"))),
      continuous(getElement(rList, "continuous")),
      gPrior(readNormalGPrior(rList)),
      degrees(Rcpp::as<std::vector<int>>(getElement(rList, "degrees"))),
      nDegrees(static_cast<int>(degrees.size())) {
  if (nObs < 0 || nCovs < 0 || dimSplineBasis < 0) {
    throw std::invalid_argument(
        "\"nObs\", \"nCovs\" and \"dimSplineBasis\" must not be negative");
  }
  Rcpp::NumericVector yR(getElement(rList, "y"));
  checkLength(yR.size(), nObs, "\"y\"");
  y = arma::vec(yR.begin(), nObs);
  const double mean = nObs > 0 ? arma::mean(y) : R_NaN;
  centredY = y - mean;
  sumSquaresY = arma::dot(centredY, centredY);

  if (static_cast<int>(X.n_rows) != nObs || static_cast<int>(X.n_cols) != nCovs) {
    std::ostringstream msg;
    msg << "\"X\" must be a " << nObs << " x " << nCovs << " matrix";
    throw std::invalid_argument(msg.str());
  }
  checkLength(continuous.size(), nCovs, "\"continuous\"");
  checkListLength(rhoList, nCovs, "rho.list");
  checkListLength(zList, nCovs, "Z.list");
  checkListLength(lambdasList, nCovs, "lambdas.list");

  for (int j = 0; j < nCovs; ++j) {
    const bool flag = continuous[j] != 0;  // NA counts as TRUE
    continuousFlags.push_back(flag);
    if (flag) continuousCovs.push_back(j);
  }
  nContinuousCovs = static_cast<int>(continuousCovs.size());

  if (nDegrees < 2 || degrees[0] != 0 || degrees[1] != 1) {
    Rcpp::stop("Degree vector must start with 0, 1 !");
  }

  for (int j = 0; j < nCovs; ++j) {
    std::ostringstream what;
    what << "entry " << j + 1 << " of \"Z.list\"";
    Rcpp::NumericMatrix z =
        shapedMatrix(zList[j], nObs, dimSplineBasis, what.str());
    zKeep.push_back(z);  // keeps a reshaped or coerced copy alive
    zMatrices.emplace_back(z.begin(), nObs, dimSplineBasis, false, true);
    rhoValues.emplace_back(rhoList[j]);
    lambdaValues.emplace_back(lambdasList[j]);
  }

  // A covariate that cannot be smooth has an all-zero basis: every product
  // with it is zero, so none is formed.
  std::vector<bool> zeroBasis(nCovs);
  for (int j = 0; j < nCovs; ++j) {
    zeroBasis[j] = !arma::any(arma::vectorise(zMatrices[j]));
  }

  const int d = dimSplineBasis;
  zCrossProducts.resize(nCovs);
  for (int i = 0; i < nCovs; ++i) {
    for (int j = i; j < nCovs; ++j) {
      if (zeroBasis[i] || zeroBasis[j]) {
        zCrossProducts[i].push_back(arma::zeros<arma::mat>(d, d));
      } else {
        zCrossProducts[i].push_back(zMatrices[i].t() * zMatrices[j]);
      }
    }
  }

  XtX = X.t() * X;
  Xty = X.t() * y;
  for (int j = 0; j < nCovs; ++j) {
    if (zeroBasis[j]) {
      ZtX.push_back(arma::zeros<arma::mat>(d, nCovs));
      Zty.push_back(arma::zeros<arma::vec>(d));
      ZtCentredY.push_back(arma::zeros<arma::vec>(d));
    } else {
      ZtX.push_back(zMatrices[j].t() * X);
      Zty.push_back(zMatrices[j].t() * y);
      ZtCentredY.push_back(zMatrices[j].t() * centredY);
    }
  }

  const std::size_t mMax = static_cast<std::size_t>(nCovs) * dimSplineBasis;
  const std::size_t pMax = nCovs;
  ws.linear.reserve(nCovs);
  ws.smooth.reserve(nCovs);
  ws.rho.resize(nCovs);
  ws.M.resize(mMax * mMax);
  ws.G.resize(mMax * (pMax + 2));
  ws.B.resize(pMax * pMax);
  ws.Bdiag.resize(pMax);
  ws.w.resize(pMax);
}

double ModelData::getSmoothingParameter(int j, double df) const {
  const Rcpp::NumericVector& rho = rhoValues[j];
  const Rcpp::NumericVector& lambdas = lambdaValues[j];
  return smoothingParameter(rho.begin(), rho.size(), lambdas.begin(),
                            lambdas.size(), j, df);
}

}  // namespace quillmoor
