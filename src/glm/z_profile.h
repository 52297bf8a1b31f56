// The Laplace value over the coefficients of a generalised model as a
// closed-form function of z = log(g), for the log-likelihood replaced by its
// quadratic expansion at one conditional mode.
#ifndef QUILLMOOR_GLM_Z_PROFILE_H
#define QUILLMOOR_GLM_Z_PROFILE_H

#include <RcppArmadillo.h>

namespace quillmoor {

// With the quadratic log-likelihood the posterior precision at z is
// H(z) = M + exp(-z) K, M = X'WX plus the fixed spline precision and K the
// unscaled g-prior precision of the linear coefficients, and the maximised
// log posterior is b' H(z)^-1 b / 2 + const, b = H(z0) beta0. One
// generalised eigendecomposition K v = lambda M v turns
//   g(z) = log det H(z) / 2 - b' H(z)^-1 b / 2 + nLin z / 2
// (the negative log Laplace value without the prior of z, up to a constant
// in z) into sums over the nLin eigenvalues:
//   g(z) = sum_k [ log(1 + exp(-z) lambda_k) + w_k s_k(z) + z ] / 2 + const,
// s_k(z) = exp(-z) lambda_k / (1 + exp(-z) lambda_k).
class GaussianZProfile {
 public:
  // factor: lower Cholesky factor of H(z0) (only the lower triangle is
  // read); mode: the conditional mode beta0 at z0; linChol: lower Cholesky
  // factor of the nLin x nLin linear block of K, whose rows and columns are
  // 1 ... nLin of the coefficients. A domain_error when M is not positive
  // definite.
  GaussianZProfile(const arma::mat& factor, const arma::vec& mode, double z0,
                   const arma::mat& linChol);

  // The mode H(z)^-1 b of the quadratic log posterior at z.
  arma::vec mode(double z) const;

  // g(z), and its first and second derivatives in z.
  double value(double z) const;
  void derivatives(double z, double& d1, double& d2) const;

  // The generalised eigenvalues lambda_k and the weights w_k.
  arma::vec lambda;
  arma::vec weight;

 private:
  arma::mat lowerM;      // Lm, the lower Cholesky factor of M
  arma::mat directions;  // u_k = F v_k / sqrt(lambda_k), orthonormal
  arma::vec solved;      // c = Lm^-1 b
  arma::vec projected;   // u_k' c
};

}  // namespace quillmoor

#endif
