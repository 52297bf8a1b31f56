// The product Gauss-Hermite integral over the coefficients.
#include "glm/coef_quadrature.h"

#include <Rmath.h>

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <vector>

#include "numerics/linalg.h"

namespace quillmoor {

// The nodes are the eigenvalues of the Jacobi matrix, and each weight is the squared first
// component of the matching unit eigenvector. For m = 2 the matrix has 0 on the diagonal and 1 off
// it, giving nodes -1 and 1 with weights 0.5 each.
void normalGaussHermite(int m, arma::vec& nodes, arma::vec& weights) {
  if (m < 1) throw std::invalid_argument("normalGaussHermite: at least one node");
  if (m == 1) {
    nodes.zeros(1);
    weights.ones(1);
    return;
  }
  // The Jacobi matrix of the probabilists' Hermite polynomials, whose
  // recurrence is He_(k+1) = x He_k - k He_(k-1).
  arma::mat J(m, m, arma::fill::zeros);
  for (int k = 1; k < m; ++k) J(k, k - 1) = J(k - 1, k) = std::sqrt(static_cast<double>(k));
  arma::vec values;
  arma::mat vectors;
  if (!arma::eig_sym(values, vectors, J)) {
    throw std::domain_error("normalGaussHermite: eigendecomposition failed");
  }
  nodes.set_size(m);
  weights.set_size(m);
  // eig_sym returns the eigenvalues in ascending order, so entries k and m - 1 - k are mirror
  // images, and averaging each pair removes the rounding differences between them.
  for (int k = 0; k < m; ++k) {
    // Symmetrised: the rule is symmetric about 0.
    nodes[k] = 0.5 * (values[k] - values[m - 1 - k]);
    const double a = vectors(0, k), b = vectors(0, m - 1 - k);
    weights[k] = 0.5 * (a * a + b * b);
  }
  if (m % 2 == 1) nodes[m / 2] = 0.0;
  weights /= arma::accu(weights);
}

ProductNormalRule::ProductNormalRule(int dim_, int m) : dim(dim_), points(m) {
  if (dim < 1 || m < 1) {
    throw std::invalid_argument("ProductNormalRule: a positive dimension and number of points");
  }
  arma::vec x, w;
  normalGaussHermite(m, x, w);
  arma::uword total = 1;
  for (int j = 0; j < dim; ++j) total *= static_cast<arma::uword>(m);
  nodes.set_size(dim, total);
  weights.set_size(total);
  // The base-m digits of k select one node per coordinate, lowest digit first. With dim = 2 and m
  // = 3, k = 5 has the digits 2 and 1, so column 5 is (x[2], x[1]) with weight w[2] * w[1].
  for (arma::uword k = 0; k < total; ++k) {
    arma::uword r = k;
    double wk = 1.0;
    for (int j = 0; j < dim; ++j) {
      nodes(j, k) = x[r % m];
      wk *= w[r % m];
      r /= m;
    }
    weights[k] = wk;
  }
}

double coefQuadratureLogRatio(const Iwls& iwls, const arma::mat& factor, double z,
                              const ProductNormalRule& rule) {
  const int p = iwls.nCoefs;
  const int nObs = static_cast<int>(iwls.nObs);
  if (rule.dim != p || static_cast<int>(factor.n_rows) != p ||
      static_cast<int>(factor.n_cols) != p) {
    throw std::invalid_argument("coefQuadratureLogRatio: inconsistent dimensions");
  }
  const GlmModelData& data = iwls.data;
  const arma::vec& beta = iwls.results.coefs;
  const arma::vec eta0 = iwls.design * beta + data.offsets;
  std::vector<double> mu(nObs);
  // Each call overwrites the shared buffer mu, so evaluations have to run one after another.
  auto logPost = [&](const double* eta, const arma::vec& coefs) {
    for (int i = 0; i < nObs; ++i) mu[i] = data.linkFunction->linkinv(eta[i]);
    return iwls.addLogPriorDens(data.distribution->loglik(mu.data()), coefs, z);
  };
  // Every node is measured against this value, so without a finite one no difference below would
  // mean anything.
  const double top = logPost(eta0.memptr(), beta);
  if (!std::isfinite(top)) return R_NaN;

  // Blocks of nodes: the coefficients beta + L^-T u and their linear
  // predictors, D(u) for each, then the shifted sum of w exp(D).
  const arma::uword nNodes = rule.weights.n_elem;
  // One triangular solve and one matrix product serve a whole block, while eta never grows beyond
  // nObs x 256.
  const arma::uword B = 256;
  const arma::mat L = arma::trimatl(factor);
  std::vector<double> deltas(nNodes);
  arma::vec coefs(p);
  for (arma::uword k0 = 0; k0 < nNodes; k0 += B) {
    const arma::uword b = std::min(B, nNodes - k0);
    arma::mat shift = rule.nodes.cols(k0, k0 + b - 1);
    // The solve overwrites the standardised nodes u with the shifts L^-T u, which is why u2 below
    // is taken from rule.nodes and not from shift.
    trs(false, true, L, shift);
    arma::mat eta = iwls.design * shift;
    eta.each_col() += eta0;
    for (arma::uword r = 0; r < b; ++r) {
      coefs = beta + shift.col(r);
      const double u2 = arma::dot(rule.nodes.col(k0 + r), rule.nodes.col(k0 + r));
      deltas[k0 + r] = logPost(eta.colptr(r), coefs) - top + 0.5 * u2;
    }
  }
  double largest = -INFINITY;
  for (double d : deltas) {
    // Needs its own test: std::max(largest, d) keeps largest when d is NaN, so the bad node would
    // go unnoticed.
    if (std::isnan(d)) return R_NaN;
    largest = std::max(largest, d);
  }
  // A node at -Inf merely adds zero to the sum. This return is for the case that all nodes are at
  // -Inf or one is at +Inf.
  if (!std::isfinite(largest)) return R_NaN;
  long double sum = 0.0L;
  // Subtracting the largest exponent keeps each exponential at most 1. Exponents of 800 and 799
  // become 0 and -1, whereas exp(800) exceeds the range of a double; the return adds the 800 back.
  for (arma::uword k = 0; k < nNodes; ++k) {
    sum += static_cast<long double>(rule.weights[k]) *
           std::exp(static_cast<long double>(deltas[k] - largest));
  }
  if (!(sum > 0.0L)) return R_NaN;
  return largest + std::log(static_cast<double>(sum));
}

// Tries the largest rule first at a cost of nObs * m^nCoefs. With 100 observations, 6 coefficients
// and a budget of 5e5, m = 5 costs 1562500 and fails, while m = 4 costs 409600 and is chosen. The
// inner loop stops once over budget, so many coefficients cannot overflow the cost.
int CoefQuadrature::points(int nCoefs, int nObs) const {
  for (int m = kMaxPoints; m >= kMinPoints; --m) {
    double cost = static_cast<double>(nObs);
    for (int j = 0; j < nCoefs && cost <= budget; ++j) cost *= m;
    if (cost <= budget) return m;
  }
  return 0;
}

bool CoefQuadrature::applies(double magnitude, int nCoefs, int nObs) const {
  // A NaN magnitude compares false and so does not select the quadrature.
  return magnitude > threshold && points(nCoefs, nObs) > 0;
}

double CoefQuadrature::logRatio(const Iwls& iwls, const arma::mat& factor, double z) {
  const int m = points(iwls.nCoefs, static_cast<int>(iwls.nObs));
  if (m == 0) return R_NaN;
  // The nodes depend only on the dimension and the number of points, so one rule serves successive
  // values of z and is rebuilt only when either changes.
  if (!rule || rule->dim != iwls.nCoefs || rule->points != m) {
    rule.reset(new ProductNormalRule(iwls.nCoefs, m));
  }
  return coefQuadratureLogRatio(iwls, factor, z, *rule);
}

}  // namespace quillmoor
