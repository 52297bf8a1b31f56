// The conditional marginal density of z with its IWLS restart, the Laplace
// step over the coefficients and the higher-order correction.
#include "glm/z_density.h"

#include <Rmath.h>
#include <cmath>
#include <cstdio>
#include <sstream>
#include <stdexcept>
#include <string>

#include "boundary/convert.h"
#include "numerics/linalg.h"

namespace quillmoor {

namespace {

// A double as printf's %g writes it, with "nan" for every NaN.
std::string formatDouble(double x) {
  if (std::isnan(x)) return "nan";
  char buffer[64];
  std::snprintf(buffer, sizeof(buffer), "%g", x);
  return buffer;
}

}  // namespace

NegLogUnnormZDens::NegLogUnnormZDens(const ModelPar& model_,
                                     const GlmModelData& data_, bool debug_,
                                     bool higherOrderCorrection_,
                                     unsigned int nIter_)
    : model(model_),
      data(data_),
      iwls(model_, data_, false, 1.4901161193847656e-08, debug_),
      debug(debug_),
      higherOrderCorrection(higherOrderCorrection_),
      nIter(nIter_) {}

double NegLogUnnormZDens::operator()(double z) {
  if (debug) {
    Rprintf("\nNegLogUnnormZDens: Computing function call NegLogUnnormZDens(%f) ...",
            z);
  }
  const double g = std::exp(z);
  if (g == 0.0) throw std::domain_error("g numerically zero");
  try {
    return evaluate(z, g);
  } catch (const std::domain_error& error) {
    if (debug) {
      Rprintf("For z=%f, the density value could not be computed because\n%s",
              z, error.what());
    }
    char buffer[96];
    std::snprintf(buffer, sizeof(buffer), "for z=%f", z);
    rWarning(std::string(buffer) +
             ", the density value could not be computed for the following "
             "model:\n" +
             model.print() + "\nCheck for near-collinearity of covariates.");
    return R_NaN;
  }
}

double NegLogUnnormZDens::evaluate(double z, double g) {
  unsigned int n = iwls.startWithLastLinPred(nIter, g);
  totalIwlsIterations += n - 1;
  if (n > nIter) {
    n = iwls.startWithNewLinPred(2 * nIter, g, data.linPredStart);
    totalIwlsIterations += n - 1;
    if (n > 2 * nIter && debug) {
      Rprintf("\nnNegLogUnnormZDens: IWLS did not converge in %d iterations "
              "(even after restart)!",
              static_cast<int>(2 * nIter));
    }
  }
  if (debug) {
    Rprintf("\nNegLogUnnormZDens: finished after %d IWLS iterations",
            static_cast<int>(n));
  }

  const Parameter mode(iwls.results.coefs, z);
  double f = 0.5 * iwls.results.logPrecDet - iwls.nCoefs * M_LN_SQRT_2PI -
             iwls.computeLogUnPosteriorDens(mode);

  if (higherOrderCorrection && data.canonicalLink) {
    const double c = higherOrderCorrectionTerm();
    if (debug) {
      Rprintf("\nNegLogUnnormZDens: Higher-order correction factor is %f",
              1.0 + c);
    }
    if (c > -1.0) {
      f -= std::log1p(c);
    } else {
      rWarning(
          "negative value for correction factor! We are not using the higher "
          "order correction here.");
    }
  }

  if (std::isfinite(f)) return f;
  throw std::domain_error("NegLogUnnormZDens() got non-finite result " +
                          formatDouble(f) + " for z=" + formatDouble(z));
}

void correctionCumulants(FamilyType family, double mu, double& k3, double& k4,
                         double& k6) {
  if (family == FamilyType::binomial) {
    const double k2 = mu * (1.0 - mu);
    k3 = k2 * (1.0 - 2.0 * mu);
    k4 = k2 * (1.0 - 6.0 * k2);
    k6 = k4 * (1.0 - 12.0 * k2) - 12.0 * k3 * k3;
  } else if (family == FamilyType::poisson) {
    k3 = k4 = k6 = mu;
  } else {
    Rcpp::stop("Higher order correction not implemented for this family.");
  }
}

double NegLogUnnormZDens::higherOrderCorrectionTerm() const {
  double k3, k4, k6;
  correctionCumulants(data.familyType, 0.5, k3, k4, k6);  // checks the family
  const arma::mat& L = iwls.results.qFactor;
  const arma::mat& X = iwls.design;
  // Column i of the solve is L^-1 x_i for row x_i of the design, so its
  // squared norm is x_i' H^-1 x_i.
  arma::mat solved = X.t();
  trs(false, false, L, solved);

  arma::vec t(iwls.nCoefs, arma::fill::zeros);
  double S4 = 0.0, S6 = 0.0;
  for (unsigned int i = 0; i < iwls.nObs; ++i) {
    const double mu = data.linkFunction->linkinv(iwls.results.linPred[i]);
    correctionCumulants(data.familyType, mu, k3, k4, k6);
    const double d = arma::dot(solved.col(i), solved.col(i));
    t += (k3 * d) * X.row(i).t();
    S4 += k4 * d * d;
    S6 += k6 * d * d * d;
  }
  trs(false, false, L, t);
  const double q = arma::dot(t, t);
  return 0.20833333333333334 * q +
         (-0.125 * S4 - 0.020833333333333332 * S6);
}

}  // namespace quillmoor
