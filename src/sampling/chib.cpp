// Chib-Jeliazkov estimate and its Newey-West standard error.
#include "sampling/chib.h"

#include <RcppArmadillo.h>

#include <cmath>
#include <stdexcept>

namespace quillmoor {

// Averages the two series of terms, corrects the log posterior density by the log ratio of the
// means, and gets the standard error of that log ratio from the autocovariances of the series up
// to nLags.
double getLogMargLikEst(const std::vector<double>& numeratorTerms,
                        const std::vector<double>& denominatorTerms,
                        double logUnPosteriorDensHigh, double& se,
                        std::uint32_t nLags) {
  const std::size_t n = numeratorTerms.size();
  if (n == 0) {
    throw std::invalid_argument(
        "getLogMargLikEst: no stored iteration, so no terms to average");
  }
  if (denominatorTerms.size() != n) {
    throw std::invalid_argument(
        "getLogMargLikEst: numerator and denominator terms differ in number");
  }
  arma::mat x(2, n);
  for (std::size_t t = 0; t < n; ++t) {
    x(0, t) = numeratorTerms[t];
    x(1, t) = denominatorTerms[t];
  }
  const double a = arma::mean(x.row(0));
  const double b = arma::mean(x.row(1));

  se = NA_REAL;
  if (n >= nLags) {
    // Centring comes after a and b are taken, since the gradient and the estimate need the raw
    // means.
    x.row(0) -= a;
    x.row(1) -= b;
    const double dn = static_cast<double>(n);
    // Gamma(k) = (1/n) sum_t x(t + k) x(t)'; zero once k reaches n.
    auto gamma = [&](std::size_t k) -> arma::mat {
      if (k >= n) return arma::zeros<arma::mat>(2, 2);
      return x.cols(k, n - 1) * x.cols(0, n - 1 - k).t() / dn;
    };
    arma::mat omega = gamma(0);
    for (std::uint32_t k = 1; k <= nLags; ++k) {
      const arma::mat g = gamma(k);
      // The weights fall linearly: with nLags = 40, lag 1 gets 40/41 and lag 40 gets 1/41. Adding
      // g.t() accounts for the negative lags and keeps omega symmetric.
      omega += (1.0 - static_cast<double>(k) / (nLags + 1.0)) * (g + g.t());
    }
    // Gradient of log(a) - log(b) at the two means.
    const arma::vec grad = {1.0 / a, -1.0 / b};
    se = std::sqrt(arma::as_scalar(grad.t() * omega * grad) / dn);
  }
  return logUnPosteriorDensHigh - (std::log(a) - std::log(b));
}

}  // namespace quillmoor
