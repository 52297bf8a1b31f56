// The prior on g of a normal model and how its Bayes factor is computed,
// read once per call from the data list, and the log Bayes factor it gives a
// model against the intercept-only model.
#ifndef QUILLMOOR_NORMAL_BAYES_FACTOR_H
#define QUILLMOOR_NORMAL_BAYES_FACTOR_H

#include <RcppArmadillo.h>

#include <algorithm>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "boundary/convert.h"
#include "numerics/chebyshev_table.h"
#include "numerics/hyperg_bf.h"

namespace quillmoor {

// How the integral over g is taken. Classic: hyper-g through 2F1 (with its
// Laplace fallback), hyper-g/n through the R function logBFhypergn for
// n <= 99 and the Laplace approximation beyond; what a data list without
// "bfMethod" gets. Integral: the quadrature in log g at every n (hyper-g by
// its 2F1 series where that is cheaper), quietly. Laplace: the Laplace
// approximation in log g at every n, for comparisons with software that
// uses it.
enum class BayesFactorMethod { Classic, Integral, Laplace };

struct NormalGPrior {
  bool perObservation;  // hyper-g/n rather than hyper-g
  BayesFactorMethod method;
};

// Below this share of the variation left unexplained (1 - R2) a fit cannot be
// told from an exact one in the rounding of the cross-products; the Integral
// and Laplace methods evaluate such fits, and exact ones, at this value. The
// Bayes factor grows like (1 - R2)^(-(n + 1 - p - 4) / 2), so they take the
// posterior mass, the one with the fewest covariates first, as in the limit
// of vanishing noise.
const double EXACT_FIT_RESIDUAL = 1e-12;

// The prior on g of a normal model by its name, "hyper-g" or "hyper-g/n" (both
// a = 4); any other name is an error naming the argument `what`.
inline GPriorScale gPriorScaleNamed(const std::string& name, const std::string& what) {
  if (name == "hyper-g/n") return GPriorScale::PerObservation;
  if (name == "hyper-g") return GPriorScale::Unit;
  throw std::invalid_argument(what + " must be \"hyper-g\" or \"hyper-g/n\", not \"" +
                              name + "\"");
}

// "gPrior": a name of gPriorScaleNamed.
// "bfMethod" (optional): "integral" or "laplace"; absent, the classic method.
inline NormalGPrior readNormalGPrior(const Rcpp::List& data) {
  NormalGPrior prior;
  prior.perObservation = gPriorScaleNamed(asString(getElement(data, "gPrior")),
                                          "\"gPrior\"") == GPriorScale::PerObservation;
  prior.method = BayesFactorMethod::Classic;
  if (data.containsElementNamed("bfMethod")) {
    const std::string name = asString(getElement(data, "bfMethod"));
    if (name == "integral") {
      prior.method = BayesFactorMethod::Integral;
    } else if (name == "laplace") {
      prior.method = BayesFactorMethod::Laplace;
    } else {
      throw std::invalid_argument(
          "\"bfMethod\" must be \"integral\" or \"laplace\", not \"" + name + "\"");
    }
  }
  return prior;
}

// The unexplained share W = 1 - R2, at least EXACT_FIT_RESIDUAL; not a
// number stays so.
inline double cappedShare(double W) {
  return std::isnan(W) ? W : std::max(W, EXACT_FIT_RESIDUAL);
}

// 1 - R2 from the capped R2; not-a-number stays so.
inline double cappedResidual(double R2) { return cappedShare(1.0 - R2); }

// The Integral method's log Bayes factor for 1 - R2 = W.
inline double integralLogBF(bool perObservation, double n, int p, double W) {
  return perObservation ? logBFRule(n, p, W, GPriorScale::PerObservation)
                        : logBFhypergIntegral(n, p, W);
}

// Log Bayes factor of a model with p columns, its R2 and its unexplained
// share W = RSS / C taken from the residual sum of squares itself (1 - R2
// formed from R2 loses the digits of a near-exact fit). The Integral and
// Laplace methods read W, the Classic one R2. A model with as many
// coefficients as observations (n = p + 1) fits every response: its
// likelihood does not depend on g, and its Bayes factor is 1.
inline double logBayesFactor(const NormalGPrior& prior, int n, int p, double R2, double W) {
  if (p + 1 == n) return 0.0;
  if (prior.method == BayesFactorMethod::Classic) {
    return prior.perObservation ? logBFhypergn(n, p, R2) : logBFhyperg(n, p, R2);
  }
  if (p == 0) return 0.0;
  const double share = cappedShare(W);
  if (prior.method == BayesFactorMethod::Laplace) {
    return prior.perObservation ? logBFhypergnLaplace(n, p, share)
                                : logBFhypergLaplace(n, p, share);
  }
  return integralLogBF(prior.perObservation, n, p, share);
}

// The same with W = 1 - R2.
inline double logBayesFactor(const NormalGPrior& prior, int n, int p, double R2) {
  return logBayesFactor(prior, n, p, R2, 1.0 - R2);
}

// The Integral method's log Bayes factors of models with p columns as
// piecewise Chebyshev interpolants in x = -log(1 - R2) over [0,
// -log(EXACT_FIT_RESIDUAL)], for enumerations that evaluate millions of
// models with few distinct p: a table costs a few hundred quadratures, a
// look-up a logarithm and a polynomial. Each interpolant is within
// TABLE_ABS_TOL max(1, n / 1000) + TABLE_REL_TOL |log BF| of the quadrature
// at its check points, which is the rounding noise of the quadrature itself
// (its terms grow with n); where a piece cannot be fitted the quadrature is
// called. A table depends on n, p and the prior only, and is built once per
// process: the values of a model are the same in every range and worker.
class BayesFactorTables {
 public:
  static constexpr double TABLE_ABS_TOL = 1e-12;
  static constexpr double TABLE_REL_TOL = 2e-15;

  // Tables for the prior and n where `wanted` and the method is Integral;
  // otherwise logBF is logBayesFactor.
  BayesFactorTables(const NormalGPrior& prior, int n, bool wanted);

  bool enabled() const { return on; }

  // As logBayesFactor(prior, n, p, R2, W).
  double logBF(int p, double R2, double W) {
    if (!on || p <= 0 || p + 1 == n || std::isnan(W)) {
      return logBayesFactor(prior, n, p, R2, W);
    }
    const double share = cappedShare(W);
    if (static_cast<std::size_t>(p) >= tables.size()) tables.resize(p + 1);
    if (!tables[p]) tables[p] = tableFor(p);
    double value;
    if (tables[p]->at(-std::log(share), value)) return value;
    return logBayesFactor(prior, n, p, R2, W);
  }
  // As logBayesFactor(prior, n, p, R2).
  double logBF(int p, double R2) { return logBF(p, R2, 1.0 - R2); }

 private:
  std::shared_ptr<const ChebyshevTable> tableFor(int p) const;

  NormalGPrior prior;
  int n;
  bool on;
  std::vector<std::shared_ptr<const ChebyshevTable>> tables;  // by p
};

}  // namespace quillmoor

#endif
