// Unpacking and checking the data list of a normal model.
#include "normal/model_data.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "boundary/convert.h"

namespace quillmoor {

// Unpacks the data list once: the design is built from rList, and the reference members then bind
// to the design's own matrices and vectors instead of copying them. Members initialise in the
// order the class declares them, so rList and design must stay declared ahead of everything read
// from them.
ModelData::ModelData(SEXP data)
    : rList(asList(data)),
      design(rList),
      xR(design.xR),
      X(design.X),
      zMatrices(design.zMatrices),
      rhoValues(design.rhoValues),
      lambdaValues(design.lambdaValues),
      nObs(design.nObs),
      nCovs(design.nCovs),
      dimSplineBasis(design.dimSplineBasis),
      continuous(design.continuous),
      gPrior(readNormalGPrior(rList)),
      degrees(design.degrees),
      nDegrees(design.nDegrees),
      continuousCovs(design.continuousCovs),
      nContinuousCovs(design.nContinuousCovs),
      continuousFlags(design.continuousFlags) {
  // The length check must come first, since the copy into y reads nObs values from a raw pointer.
  Rcpp::NumericVector yR(getElement(rList, "y"));
  checkLength(yR.size(), nObs, "\"y\"");
  y = arma::vec(yR.begin(), nObs);
  const double mean = nObs > 0 ? arma::mean(y) : R_NaN;
  centredY = y - mean;
  sumSquaresY = arma::dot(centredY, centredY);
  Xty = X.t() * y;
  ws.linear.reserve(design.nColumns);
  ws.smooth.reserve(nCovs);
  const double dn = nObs;
  // With nObs = 100 this is 99 * 26 * 2.2e-16 / 1e-6, about 5.7e-7; the cap takes over near nObs =
  // 25600.
  rowsShare = nObs > 1 ? std::min(MAX_ROWS_SHARE,
                                  (dn - 1.0) * (16.0 + std::sqrt(dn)) *
                                      std::numeric_limits<double>::epsilon() / RESIDUAL_LOSS)
                       : 0.0;
}

double ModelData::getSmoothingParameter(int j, double df) const {
  return design.smoothingParameter(j, df);
}

}  // namespace quillmoor
