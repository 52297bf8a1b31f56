// Whitened quantities of one normal model: with V = I + sum_j rho_j Z_j Z_j'
// = R'R, multiplying by R^-T turns the model into one with uncorrelated
// errors.
#include "normal/posterior.h"

#include <cmath>
#include <sstream>

#include "boundary/convert.h"
#include "models/additive_design.h"
#include "numerics/linalg.h"
#include "numerics/zeroin.h"

namespace quillmoor {

// Rebuilds one model from the data list and returns its whitened response, mean and linear columns
// with the least-squares coefficients and R2. The configuration is first split into linear columns
// and smooth covariates; the smooth ones build V, whose factor then transforms the three matrices
// in place before the fit. Without smooth covariates nothing is transformed and the fit uses the
// plain data.
Rcpp::List calculateModel(const std::vector<double>& config, SEXP dataR) {
  const Rcpp::List data = asList(dataR);
  const int n = asInt(getElement(data, "nObs"));
  const int nCovs = asInt(getElement(data, "nCovs"));
  if (n < 1) throw std::invalid_argument("\"nObs\" must be at least 1");
  if (nCovs < 0) throw std::invalid_argument("\"nCovs\" must not be negative");
  if (config.size() < static_cast<std::size_t>(nCovs)) {
    throw std::invalid_argument(
        "the model configuration has fewer entries than covariates");
  }

  std::vector<int> smooth;
  for (int j = 0; j < nCovs; ++j) {
    if (config[j] > 1) smooth.push_back(j);
  }

  Rcpp::NumericVector yR(getElement(data, "y"));
  if (yR.size() < n) {
    throw std::invalid_argument("\"y\" has fewer than \"nObs\" elements");
  }
  arma::mat y(n, 1);
  // Copying the first n values keeps the in-place whitening below away from the caller's vector; a
  // longer y is accepted.
  for (int i = 0; i < n; ++i) y[i] = yR[i];
  const double meanValue = arma::mean(y.col(0));
  arma::mat meanY(n, 1);
  meanY.fill(meanValue);

  Rcpp::NumericMatrix xR(getElement(data, "X"));
  const std::vector<int> start = linearColumnStarts(data, nCovs, xR.ncol());
  if (xR.nrow() != n || xR.ncol() < start.back()) {
    std::ostringstream msg;
    msg << "\"X\" must have " << n << " rows and " << start.back() << " columns";
    throw std::invalid_argument(msg.str());
  }
  std::vector<int> linear;
  for (int j = 0; j < nCovs; ++j) {
    if (config[j] > 0) {
      for (int c = start[j]; c < start[j + 1]; ++c) linear.push_back(c);
    }
  }
  // A view of the R matrix without a copy; the chosen columns are copied into xLin, so whitening
  // leaves the matrix itself unchanged.
  const arma::mat X(xR.begin(), xR.nrow(), xR.ncol(), false, true);
  arma::mat xLin(n, linear.size());
  for (std::size_t k = 0; k < linear.size(); ++k) xLin.col(k) = X.col(linear[k]);

  arma::mat vRoot(0, 0);
  // The three lists are read only here, so a purely linear model can do without them.
  if (!smooth.empty()) {
    const Rcpp::List rhoList = asList(getElement(data, "rho.list"));
    const Rcpp::List lambdasList = asList(getElement(data, "lambdas.list"));
    const Rcpp::List tcross = asList(getElement(data, "Z.tcrossprod.list"));
    arma::mat V = arma::eye(n, n);
    for (int j : smooth) {
      if (j >= rhoList.size() || j >= lambdasList.size() || j >= tcross.size()) {
        throw std::invalid_argument(
            "\"rho.list\", \"lambdas.list\" and \"Z.tcrossprod.list\" need an "
            "entry for every covariate");
      }
      const Rcpp::NumericVector rhos(rhoList[j]);
      const Rcpp::NumericVector lambdas(lambdasList[j]);
      const double rho = smoothingParameter(rhos.begin(), rhos.size(),
                                            lambdas.begin(), lambdas.size(), j,
                                            config[j]);
      const Rcpp::NumericVector zz(tcross[j]);
      // Length alone would admit a wrong shape: for n = 4 a 2 x 8 matrix also has 16 values. A
      // vector without dimensions passes.
      SEXP dim = Rf_getAttrib(zz, R_DimSymbol);
      if (zz.size() != static_cast<R_xlen_t>(n) * n ||
          (!Rf_isNull(dim) && (INTEGER(dim)[0] != n || INTEGER(dim)[1] != n))) {
        std::ostringstream msg;
        msg << "entry " << j + 1 << " of \"Z.tcrossprod.list\" must be a " << n
            << " x " << n << " matrix";
        throw std::invalid_argument(msg.str());
      }
      V += rho * arma::mat(const_cast<double*>(zz.begin()), n, n, false, true);
    }
    potrf(true, V);
    // The factor occupies the upper triangle; clearing the lower one makes Vroot a proper R with V
    // = R'R.
    vRoot = arma::trimatu(V);
    trs(true, true, vRoot, y);
    trs(true, true, vRoot, meanY);
    trs(true, true, vRoot, xLin);
  }

  arma::mat betaOLS(linear.size(), 1);
  double coefR2 = 0.0;
  // The null model skips the solve and returns a 0 x 1 coefficient matrix and R2 = 0.
  if (!linear.empty()) {
    betaOLS = arma::solve(xLin, y);
    const arma::mat fitted = meanY + xLin * betaOLS;
    const double explained = arma::accu(arma::square(fitted - meanY));
    const double total = arma::accu(arma::square(y - meanY));
    const double ratio = explained / total;
    // Rounding can lift the ratio just above 1, hence the cap; a NaN fails the comparison and is
    // passed on.
    coefR2 = ratio > 1.0 ? 1.0 : ratio;
  }

  Rcpp::IntegerVector whichLinear(linear.size()), whichSpline(smooth.size());
  // Indices become 1-based for R. whichLinear counts columns of X and whichSpline counts
  // covariates: with start = (0, 1, 3) and config = (0, 2), they are (2, 3) and (2).
  for (std::size_t k = 0; k < linear.size(); ++k) whichLinear[k] = linear[k] + 1;
  for (std::size_t k = 0; k < smooth.size(); ++k) whichSpline[k] = smooth[k] + 1;

  return Rcpp::List::create(
      Rcpp::Named("isNullModel") = linear.empty(),
      Rcpp::Named("hasOnlyLinear") = smooth.empty(),
      Rcpp::Named("whichLinear") = whichLinear,
      Rcpp::Named("whichSpline") = whichSpline,
      Rcpp::Named("X.lin") = xLin,
      Rcpp::Named("dim.lin") = static_cast<int>(linear.size()),
      Rcpp::Named("y") = y,
      Rcpp::Named("meanY") = meanY,
      Rcpp::Named("Vroot") = vRoot,
      Rcpp::Named("betaOLS") = betaOLS,
      Rcpp::Named("coefR2") = coefR2);
}

}  // namespace quillmoor
