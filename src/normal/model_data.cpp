// Unpacking and checking the data list of a normal model.
#include "normal/model_data.h"

#include "boundary/convert.h"

namespace quillmoor {

// Prepares the response summaries that evaluations share, once the design has been unpacked. The
// design must be built before the references into it are bound, and those references tie the
// object to its own design.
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
  Rcpp::NumericVector yR(getElement(rList, "y"));
  checkLength(yR.size(), nObs, "\"y\"");
  y = arma::vec(yR.begin(), nObs);
  const double mean = nObs > 0 ? arma::mean(y) : R_NaN;
  centredY = y - mean;
  // The null model's residual sum of squares: y = (1, 2, 6) has mean 3 and gives 4 + 1 + 9 = 14.
  sumSquaresY = arma::dot(centredY, centredY);
  Xty = X.t() * y;
  ws.linear.reserve(design.nColumns);
  ws.smooth.reserve(nCovs);
}

double ModelData::getSmoothingParameter(int j, double df) const {
  return design.smoothingParameter(j, df);
}

}  // namespace quillmoor
