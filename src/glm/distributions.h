// Response distributions of generalised models: variance functions and
// log-likelihoods (minus half the deviance for binomial and Poisson).
#ifndef QUILLMOOR_GLM_DISTRIBUTIONS_H
#define QUILLMOOR_GLM_DISTRIBUTIONS_H

#include <RcppArmadillo.h>

#include <memory>
#include <string>

namespace quillmoor {

enum class FamilyType { binomial, gaussian, poisson };

// "binomial", "gaussian", "poisson"; any other name is the R error
// "Distribution not implemented".
FamilyType parseFamily(const std::string& name);

class Distribution {
 public:
  // y the response (binomial: proportions), w the prior weights (binomial:
  // numbers of trials), of equal length (an invalid_argument otherwise).
  Distribution(const arma::vec& y_, const arma::vec& w_);
  virtual double variance(double mu) const = 0;
  // Log-likelihood of the means mu[0 .. n-1], n = number of responses, up to
  // a constant that does not depend on mu.
  virtual double loglik(const double* mu) const = 0;
  virtual ~Distribution() {}

  arma::vec y;
  arma::vec w;
};

class Binomial : public Distribution {
 public:
  Binomial(const arma::vec& y_, const arma::vec& w_) : Distribution(y_, w_) {}
  double variance(double mu) const override { return (1.0 - mu) * mu; }
  double loglik(const double* mu) const override;
};

class Poisson : public Distribution {
 public:
  Poisson(const arma::vec& y_, const arma::vec& w_) : Distribution(y_, w_) {}
  double variance(double mu) const override { return mu; }
  double loglik(const double* mu) const override;
};

class Gaussian : public Distribution {
 public:
  Gaussian(const arma::vec& y_, const arma::vec& w_, double phi_)
      : Distribution(y_, w_), phi(phi_) {}
  double variance(double) const override { return 1.0; }
  double loglik(const double* mu) const override;

  double phi;
};

std::unique_ptr<Distribution> makeDistribution(FamilyType type,
                                               const arma::vec& y,
                                               const arma::vec& w, double phi);

}  // namespace quillmoor

#endif
