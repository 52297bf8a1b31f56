// Marginal likelihood with the n x n covariance V = I + sum_j rho_j Z_j Z_j'
// factored for every model: V = R'R, and the model is whitened by R^-T.
#include "normal/dense_data.h"

#include <cmath>
#include <limits>
#include <sstream>

#include "boundary/convert.h"
#include "models/additive_design.h"
#include "normal/bayes_factor.h"
#include "numerics/linalg.h"
#include "numerics/zeroin.h"

namespace quillmoor {

// Turns an R list into matrices for a normal additive model and evaluates one model configuration
// at a time from them. The constructor checks the sizes first, because X and the entries of
// zTcross are laid over memory held by Rcpp objects and are read without further checks.
// getLogMargLik then splits the configuration into linear columns and smooth covariates, whitens
// response, mean and columns with the factor of V, and combines the residual sum of squares, the
// determinant and the Bayes factor. It changes no member.
DenseModelData::DenseModelData(SEXP dataR) : rList(asList(dataR)) {
  const Rcpp::List rhoList = asList(getElement(rList, "rho.list"));
  const Rcpp::List tcross = asList(getElement(rList, "Z.tcrossprod.list"));
  xR = Rcpp::NumericMatrix(getElement(rList, "X"));
  nObs = asInt(getElement(rList, "nObs"));
  nCovs = asInt(getElement(rList, "nCovs"));
  gPrior = readNormalGPrior(rList);
  Rcpp::NumericVector yR(getElement(rList, "y"));
  const Rcpp::LogicalVector continuousR(getElement(rList, "continuous"));
  degrees = Rcpp::as<std::vector<int>>(getElement(rList, "degrees"));

  if (nObs < 1 || nCovs < 0) {
    throw std::invalid_argument("\"nObs\" must be positive and \"nCovs\" not negative");
  }
  checkLength(yR.size(), nObs, "\"y\"");
  checkLength(continuousR.size(), nCovs, "\"continuous\"");
  columnStart = linearColumnStarts(rList, nCovs, xR.ncol());
  if (xR.nrow() != nObs || xR.ncol() != columnStart.back()) {
    std::ostringstream msg;
    msg << "\"X\" must be a " << nObs << " x " << columnStart.back() << " matrix";
    throw std::invalid_argument(msg.str());
  }
  if (rhoList.size() < nCovs || tcross.size() < nCovs) {
    throw std::invalid_argument(
        "\"rho.list\" and \"Z.tcrossprod.list\" need an entry for every "
        "covariate");
  }
  X = arma::mat(xR.begin(), nObs, xR.ncol(), false, true);
  y = arma::vec(yR.begin(), nObs);
  meanY = arma::mean(y);
  for (int j = 0; j < nCovs; ++j) {
    continuous.push_back(continuousR[j] != 0);
    rhoValues.emplace_back(rhoList[j]);
    Rcpp::NumericVector values(tcross[j]);
    // The cast comes before the product because an int product overflows from nObs = 46341 on.
    // Only the length is tested, so a plain vector of n * n values is accepted too.
    if (values.size() != static_cast<R_xlen_t>(nObs) * nObs) {
      std::ostringstream msg;
      msg << "entry " << j + 1 << " of \"Z.tcrossprod.list\" must be a "
          << nObs << " x " << nObs << " matrix";
      throw std::invalid_argument(msg.str());
    }
    // This constructor copies the values; tcrossKeep then keeps that copy alive for the matrix
    // built over its memory below.
    Rcpp::NumericMatrix m(nObs, nObs, values.begin());
    tcrossKeep.push_back(m);
    zTcross.emplace_back(tcrossKeep.back().begin(), nObs, nObs, false, true);
  }
}

double DenseModelData::getLogMargLik(const ModelPar& model, double& R2) const {
  if (model.config.size() < static_cast<std::size_t>(nCovs)) {
    throw std::invalid_argument(
        "the model configuration has fewer entries than covariates");
  }
  std::vector<int> I, J;
  std::vector<int> c(nCovs);
  for (int j = 0; j < nCovs; ++j) {
    // An entry that is no int (NA from the configuration matrix) leaves the
    // model without a definition: it cannot be evaluated.
    const double value = model.config[j];
    // A NaN fails both comparisons, so the negated form catches it as well as values outside int,
    // whose cast would be undefined.
    if (!(value >= std::numeric_limits<int>::min() &&
          value <= std::numeric_limits<int>::max())) {
      R2 = std::numeric_limits<double>::quiet_NaN();
      return std::numeric_limits<double>::quiet_NaN();
    }
    c[j] = static_cast<int>(value);
    // A smooth covariate keeps its linear columns: configuration (0, 1, 3) with one column per
    // covariate gives I = {1, 2} and J = {2}.
    if (c[j] > 0) {
      for (int col = columnStart[j]; col < columnStart[j + 1]; ++col) I.push_back(col);
      if (c[j] != 1) J.push_back(j);
    }
  }
  const int n = nObs;
  const int p = static_cast<int>(I.size());

  arma::mat XI(n, p);
  for (int q = 0; q < p; ++q) XI.col(q) = X.col(I[q]);
  arma::mat t(y);
  arma::mat m(n, 1);
  // The mean is held as a vector because whitening turns a constant vector into one that generally
  // is not constant.
  m.fill(meanY);
  arma::mat Xt = XI;
  double logDiagSum = 0.0;

  if (!J.empty()) {
    arma::mat V = arma::eye(n, n);
    for (int j : J) {
      const Rcpp::NumericVector& rho = rhoValues[j];
      V += smoothingParameter(rho.begin(), rho.size(), nullptr, 0, j, c[j]) *
           zTcross[j];
    }
    potrf(true, V);
    const arma::mat R = arma::trimatu(V);
    t = backsolve(R, t, true, true);
    m = backsolve(R, m, true, true);
    if (p > 0) Xt = backsolve(R, Xt, true, true);
    // Since V = R'R, the sum of log R_ii is half of log det V, the amount subtracted from the
    // result at the end.
    for (int i = 0; i < n; ++i) logDiagSum += std::log(R(i, i));
  }

  const double s = arma::accu(arma::square(t - m));
  if (p == 0) {
    R2 = 0.0;
    return -(n - 1) / 2.0 * std::log(s);
  }
  const arma::mat beta = arma::solve(Xt, t);
  const arma::mat f = Xt * beta;
  R2 = arma::accu(arma::square((m + f) - m)) / s;
  const double bf = logBayesFactor(gPrior, n, p, R2);
  double result = -(n - 1) / 2.0 * std::log(s) + bf;
  if (!J.empty()) result -= logDiagSum;
  return result;
}

}  // namespace quillmoor
