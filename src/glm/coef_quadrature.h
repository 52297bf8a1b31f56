// A deterministic integral over the coefficients of a generalised model at
// one value of z, for where the expansion behind the corrected Laplace value
// is unreliable: a product Gauss-Hermite rule in the coordinates
// standardised at the conditional mode.
#ifndef QUILLMOOR_GLM_COEF_QUADRATURE_H
#define QUILLMOOR_GLM_COEF_QUADRATURE_H

#include <RcppArmadillo.h>

#include <memory>

#include "glm/iwls.h"

namespace quillmoor {

// The m-point Gauss-Hermite rule for the standard normal density (weights
// summing to 1), by the eigenvalues of the Jacobi matrix; symmetric, with an
// exact 0 node for odd m. Exact for polynomials of degree below 2m.
void normalGaussHermite(int m, arma::vec& nodes, arma::vec& weights);

// The product of `dim` m-point normal rules: m^dim nodes, exact for every
// polynomial of degree below 2m in each coordinate times the standard
// normal density in `dim` dimensions.
class ProductNormalRule {
 public:
  ProductNormalRule(int dim, int m);

  int dim;
  int points;
  arma::mat nodes;  // dim x m^dim
  arma::vec weights;
};

// log of the integral of exp(l(beta)) over the coefficients, l the log
// unnormalised posterior at z of the Iwls object, less its Laplace value
// with the precision factor L L' at the mode (beta the Iwls object's current
// coefficients): the log of the rule's mean of exp(D(u)),
// D(u) = l(beta + L^-T u) - l(beta) + |u|^2 / 2, which is 0 for a Gaussian
// posterior of precision L L'. NaN when the log posterior is not finite at
// some node. `factor` is lower triangular (only that triangle is read), of
// the order of the coefficients.
double coefQuadratureLogRatio(const Iwls& iwls, const arma::mat& factor, double z,
                              const ProductNormalRule& rule);

// When and how a model's conditional value uses the rule: where the terms
// of the correction are large (the sum of their absolute values above
// `threshold`) and a product rule of at least kMinPoints points per
// coefficient costs at most `budget` evaluations of an observation's
// log-likelihood per z; the rule then has as many points (at most
// kMaxPoints) as the budget allows. It is built at the first use and kept
// for the model.
class CoefQuadrature {
 public:
  static constexpr int kMinPoints = 3;
  static constexpr int kMaxPoints = 5;

  // The points per coefficient of the rule for this model, 0 when none fits
  // the budget.
  int points(int nCoefs, int nObs) const;
  bool applies(double magnitude, int nCoefs, int nObs) const;
  // coefQuadratureLogRatio with the model's rule.
  double logRatio(const Iwls& iwls, const arma::mat& factor, double z);

  double threshold = 0.1;
  double budget = 5e5;

 private:
  std::unique_ptr<ProductNormalRule> rule;
};

}  // namespace quillmoor

#endif
