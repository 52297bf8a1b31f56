// The three response distributions.
#include "glm/distributions.h"

#include <cmath>
#include <stdexcept>

namespace quillmoor {

// The match is exact and case-sensitive, so "Poisson" throws.
FamilyType parseFamily(const std::string& name) {
  if (name == "binomial") return FamilyType::binomial;
  if (name == "gaussian") return FamilyType::gaussian;
  if (name == "poisson") return FamilyType::poisson;
  throw std::invalid_argument("Distribution not implemented");
}

Distribution::Distribution(const arma::vec& y_, const arma::vec& w_)
    : y(y_), w(w_) {
  // The loglik loops index w by the length of y, so a shorter w would be read past its end.
  // Checking in the base constructor covers all three families.
  if (w.n_elem != y.n_elem) {
    throw std::invalid_argument(
        "the prior weights must have one entry per response");
  }
}

// The guards give a zero response or a zero complement its limit 0, where 0 * log(0) would be NaN.
// For y = 1, w = 1 and mu = 0.5, a is log 2 and b is 0, so the result is about -0.693.
double Binomial::loglik(const double* mu) const {
  double sum = 0.0;
  for (arma::uword i = 0; i < y.n_elem; ++i) {
    const double yi = y[i];
    const double a = yi > 0.0 ? yi * std::log(yi / mu[i]) : 0.0;
    const double b =
        1.0 - yi > 0.0 ? (1.0 - yi) * std::log((1.0 - yi) / (1.0 - mu[i])) : 0.0;
    sum += w[i] * (a + b);
  }
  return -sum;
}

double Poisson::loglik(const double* mu) const {
  double sum = 0.0;
  for (arma::uword i = 0; i < y.n_elem; ++i) {
    const double yi = y[i];
    // A zero count contributes just -w * mu, and a mean equal to its response contributes 0.
    const double c = yi > 0.0 ? yi * std::log(yi / mu[i]) : 0.0;
    sum += w[i] * (yi - mu[i] - c);
  }
  return sum;
}

double Gaussian::loglik(const double* mu) const {
  double sum = 0.0;
  for (arma::uword i = 0; i < y.n_elem; ++i) {
    const double r = y[i] - mu[i];
    // With y = 3, mu = 1, w = 2 and phi = 4, r is 2 and the sum 8, so the result is -1.
    sum += r * (w[i] * r);
  }
  return -0.5 * sum / phi;
}

std::unique_ptr<Distribution> makeDistribution(FamilyType type,
                                               const arma::vec& y,
                                               const arma::vec& w,
                                               double phi) {
  switch (type) {
    case FamilyType::binomial:
      return std::make_unique<Binomial>(y, w);
    case FamilyType::gaussian:
      return std::make_unique<Gaussian>(y, w, phi);
    case FamilyType::poisson:
      return std::make_unique<Poisson>(y, w);
  }
  // Reached only when type holds a value outside the enumerators.
  throw std::invalid_argument("Distribution not implemented");
}

}  // namespace quillmoor
