// The closed-form z profile of the quadratic log-likelihood.
#include "glm/z_profile.h"

#include <cmath>
#include <stdexcept>
#include <utility>

#include "numerics/linalg.h"

namespace quillmoor {

namespace {

// log(1 + exp(u)) and 1 / (1 + exp(-u)) without overflow.
inline void softplusAndLogistic(double u, double& softplus, double& logistic) {
  if (u > 0.0) {
    const double e = std::exp(-u);
    softplus = u + std::log1p(e);
    logistic = 1.0 / (1.0 + e);
  } else {
    const double e = std::exp(u);
    softplus = std::log1p(e);
    logistic = e / (1.0 + e);
  }
}

}  // namespace

GaussianZProfile::GaussianZProfile(const arma::mat& factor,
                                   const arma::vec& mode, double z0,
                                   const arma::mat& linChol) {
  const arma::uword p = factor.n_rows;
  const arma::uword nLin = linChol.n_rows;
  if (factor.n_cols != p || mode.n_elem != p || linChol.n_cols != nLin ||
      nLin + 1 > p) {
    throw std::invalid_argument("GaussianZProfile: inconsistent dimensions");
  }
  const arma::mat L0 = arma::trimatl(factor);
  const arma::mat H0 = L0 * L0.t();
  const arma::vec b = H0 * mode;
  // E E' = K with E zero outside the linear rows.
  arma::mat E(p, nLin, arma::fill::zeros);
  E.rows(1, nLin) = arma::trimatl(linChol);
  arma::mat M = H0;
  M -= std::exp(-z0) * (E * E.t());
  M = arma::symmatl(M);
  potrf(false, M);  // M = Lm Lm'; a domain_error when not positive definite
  // With F = Lm^-1 E and c = Lm^-1 b: H(z) = Lm (I + exp(-z) F F') Lm', the
  // nonzero eigenvalues of F F' are those of F'F = V diag(lambda) V', and
  // b' H^-1 b = |c|^2 - sum_k w_k s_k(z), w_k = (v_k' F' c)^2 / lambda_k.
  arma::mat F = E;
  trs(false, false, M, F);
  arma::vec c = b;
  trs(false, false, M, c);
  const arma::mat G = arma::symmatu(F.t() * F);
  arma::vec values;
  arma::mat V;
  if (!arma::eig_sym(values, V, G)) {
    throw std::domain_error("GaussianZProfile: eigendecomposition failed");
  }
  const arma::vec fc = V.t() * (F.t() * c);
  lambda = values;
  weight.zeros(nLin);
  directions = F * V;
  projected.set_size(nLin);
  for (arma::uword k = 0; k < nLin; ++k) {
    if (!(lambda[k] > 0.0)) {
      throw std::domain_error("GaussianZProfile: prior precision not positive definite");
    }
    weight[k] = fc[k] * fc[k] / lambda[k];
    const double scale = 1.0 / std::sqrt(lambda[k]);
    directions.col(k) *= scale;
    projected[k] = fc[k] * scale;
  }
  lowerM = std::move(M);
  solved = std::move(c);
}

arma::vec GaussianZProfile::mode(double z) const {
  // (I + exp(-z) F F')^-1 c = c - sum_k s_k(z) (u_k' c) u_k, then Lm' beta = that.
  arma::vec x = solved;
  for (arma::uword k = 0; k < lambda.n_elem; ++k) {
    double softplus, s;
    softplusAndLogistic(std::log(lambda[k]) - z, softplus, s);
    x -= (s * projected[k]) * directions.col(k);
  }
  trs(false, true, lowerM, x);
  return x;
}

double GaussianZProfile::value(double z) const {
  double sum = 0.0;
  for (arma::uword k = 0; k < lambda.n_elem; ++k) {
    double softplus, s;
    softplusAndLogistic(std::log(lambda[k]) - z, softplus, s);
    sum += softplus + weight[k] * s + z;
  }
  return 0.5 * sum;
}

void GaussianZProfile::derivatives(double z, double& d1, double& d2) const {
  d1 = 0.0;
  d2 = 0.0;
  for (arma::uword k = 0; k < lambda.n_elem; ++k) {
    double softplus, s;
    softplusAndLogistic(std::log(lambda[k]) - z, softplus, s);
    const double v = s * (1.0 - s);
    d1 += (1.0 - s) - weight[k] * v;
    d2 += v + weight[k] * v * (1.0 - 2.0 * s);
  }
  d1 *= 0.5;
  d2 *= 0.5;
}

}  // namespace quillmoor
