// Unit tests of the GLM posterior sampler's parts: the z proposal, options,
// chain states, the sample store, the Chib-Jeliazkov estimate and the guard
// of an iteration.
#include <RcppArmadillo.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "glm/computation.h"
#include "glm/glm_data.h"
#include "glm/iwls.h"
#include "glm/laplace.h"
#include "glm/z_density.h"
#include "models/model_par.h"
#include "numerics/function_cache.h"
#include "numerics/random.h"
#include "sampling/chib.h"
#include "sampling/mcmc.h"
#include "sampling/mcmc_state.h"
#include "sampling/z_density_approx.h"

#include "tests/test_helpers.h"

#include <testthat.h>

using namespace quillmoor;

namespace {

using quillmoor_test::contains;
using quillmoor_test::errorOf;
using quillmoor_test::rEval;

// Logistic data with three named covariates: two with random spline bases,
// the third linear-only with a zero basis.
SEXP samplerData() {
  // The seed is set inside the expression, so every call builds the same 80 observations. That
  // call also resets R's global random stream, so a test that depends on the stream has to seed
  // again afterwards.
  return rEval(
      "local({\n"
      "  gp <- asS4(structure(list(), class = 'HypergnPrior'))\n"
      "  set.seed(11); n <- 80; K <- 3\n"
      "  X <- cbind(a = rnorm(n), b = rnorm(n), c = runif(n) - 0.5)\n"
      "  attr(gp, 'a') <- 4; attr(gp, 'n') <- n\n"
      "  y <- rbinom(n, 1, plogis(drop(0.3 + X %*% c(0.8, -0.5, 0.4))))\n"
      "  list(Y = y, X = X,\n"
      "    Z.list = list(matrix(rnorm(n * K), n), matrix(rnorm(n * K), n), matrix(0, n, K)),\n"
      "    rho.list = list(c(0.5, 1, 2), c(0.3, 0.6, 1.2), numeric()),\n"
      "    lambdas.list = list(c(3, 2, 1), c(4, 2, 1), numeric()),\n"
      "    nObs = n, nCovs = 3L, dimSplineBasis = K,\n"
      "    continuous = c(TRUE, TRUE, FALSE), degrees = 0:4,\n"
      "    weightMatrixEntries = rep(0.25, n), nullModelLogMargLik = -55.25,\n"
      "    gPrior = gp,\n"
      "    family = list(family = 'binomial', link = 'logit', weights = rep(1, n),\n"
      "      phi = 1, dispersions = rep(1, n), offsets = rep(0, n),\n"
      "      linPredStart = rep(0, n)))\n"
      "})");
}

// A single Gauss-Hermite node at 0 with weight sqrt(pi) is the one-point rule for the weight
// function exp(-x^2). It keeps the integration over z to few evaluations, which the grid test
// below relies on.
SEXP computationList() {
  return rEval(
      "list(verbose = FALSE, debug = FALSE, nGaussHermite = 1L, "
      "gaussHermite = list(nodes = 0, weights = sqrt(pi)), useOpenMP = FALSE, "
      "higherOrderCorrection = FALSE)");
}

// The body is pasted in as R source, so a test can pass a missing element, NA, a vector or a
// string exactly as R would hand it over.
SEXP optionsList(const std::string& body) {
  return rEval("list(" + body + ")");
}

// The standard error by the defining double sums, lag by lag.
double bruteForceSe(const std::vector<double>& num, const std::vector<double>& den,
                    unsigned int L) {
  const std::size_t n = num.size();
  double a = 0, b = 0;
  for (std::size_t t = 0; t < n; ++t) {
    a += num[t];
    b += den[t];
  }
  a /= n;
  b /= n;
  double omega[2][2] = {{0, 0}, {0, 0}};
  for (unsigned int k = 0; k <= L; ++k) {
    // The weights fall linearly with the lag: L = 1 gives lag 1 the weight 1/2, and L = 40 gives
    // lag 40 the weight 1/41. The 1.0 keeps the division in floating point.
    const double weight = (k == 0) ? 1.0 : 1.0 - k / (L + 1.0);
    for (int r = 0; r < 2; ++r) {
      for (int s = 0; s < 2; ++s) {
        double g = 0, gt = 0;
        // Writing the bound as t + k < n avoids the unsigned difference n - k. With n = 40 and k =
        // 40 the loop body does not run and the lag adds nothing.
        for (std::size_t t = 0; t + k < n; ++t) {
          const double xr = (r == 0 ? num[t + k] - a : den[t + k] - b);
          const double xs = (s == 0 ? num[t] - a : den[t] - b);
          g += xr * xs;
          // This is the same product with r and s swapped, so gt accumulates the transposed
          // element and omega stays symmetric.
          const double xsk = (s == 0 ? num[t + k] - a : den[t + k] - b);
          const double xrt = (r == 0 ? num[t] - a : den[t] - b);
          gt += xsk * xrt;
        }
        // Lag 0 is its own transpose and therefore enters once, without gt. The divisor is n at
        // every lag, not the number of pairs n - k.
        omega[r][s] += (k == 0) ? g / n : weight * (g + gt) / n;
      }
    }
  }
  // These are the derivatives of log(a) - log(b). The estimate carries the opposite sign, which
  // the quadratic form below cancels.
  const double grad[2] = {1 / a, -1 / b};
  double q = 0;
  for (int r = 0; r < 2; ++r)
    for (int s = 0; s < 2; ++s) q += grad[r] * omega[r][s] * grad[s];
  // q is the long-run variance of one linearised term; dividing by n turns it into the variance of
  // the means.
  return std::sqrt(q / n);
}

}  // namespace

context("Chib-Jeliazkov estimate") {
  test_that("constant terms: the closed form and a zero standard error") {
    double se = 0;
    // The ratio of the means is 2.0 / 0.5 = 4, so the estimate is -100 - log(4), about -101.386.
    // Sums of 40 such values are exact in binary, every deviation is exactly 0, and the error can
    // be compared with == below.
    const double est = getLogMargLikEst(std::vector<double>(40, 2.0),
                                        std::vector<double>(40, 0.5), -100, se, 40);
    expect_true(std::fabs(est - (-100 - std::log(4.0))) < 1e-13);
    expect_true(se == 0.0);
  }

  test_that("39 terms give NA, 40 and more the Bartlett-weighted error") {
    std::vector<double> num, den;
    for (int t = 0; t < 120; ++t) {
      // Autocorrelated, positive terms.
      num.push_back(0.5 + 0.3 * std::sin(0.3 * t) + 0.01 * t);
      // The cosine keeps these terms between 0.2 and 0.6, so the logarithm of their mean is
      // defined.
      den.push_back(0.4 + 0.2 * std::cos(0.17 * t * t));
    }
    // The sizes straddle the lag limit of 40: one below it, one equal, one just above and one well
    // beyond. Each run uses a prefix of the same series.
    for (std::size_t n : {39u, 40u, 41u, 120u}) {
      const std::vector<double> a(num.begin(), num.begin() + n);
      const std::vector<double> b(den.begin(), den.begin() + n);
      double se = 0;
      const double est = getLogMargLikEst(a, b, 3.0, se, 40);
      double ma = 0, mb = 0;
      for (std::size_t t = 0; t < n; ++t) {
        ma += a[t] / n;
        mb += b[t] / n;
      }
      // The estimate is checked for 39 terms too: too short a series costs the standard error, not
      // the estimate.
      expect_true(std::fabs(est - (3.0 - std::log(ma) + std::log(mb))) < 1e-12);
      if (n < 40) {
        // R_IsNA accepts R's NA but not an ordinary NaN, so a failed computation would not pass as
        // the intended missing value.
        expect_true(R_IsNA(se));
      } else {
        const double oracle = bruteForceSe(a, b, 40);
        expect_true((std::isfinite(se) && se > 0));
        expect_true(std::fabs(se - oracle) < 1e-12 * oracle);
      }
    }
  }

  test_that("a lag of 1 weights its autocovariance by L / (L + 1)") {
    // With L = 1 only lag 1 enters: Omega = G0 + (1/2)(G1 + G1').
    const std::vector<double> num = {1, 3, 2, 4};
    // The means are 2.5 and 1.5, so the linearised terms are about -0.933, -0.133, 0.133 and
    // 0.933. Their squares sum to 1.778 and their lag-1 products to 0.231; q is 2.009 / 4 = 0.502
    // and the error sqrt(0.502 / 4), about 0.354.
    const std::vector<double> den = {2, 2, 1, 1};
    double se = 0;
    getLogMargLikEst(num, den, 0, se, 1);
    expect_true(std::fabs(se - bruteForceSe(num, den, 1)) < 1e-14);
  }

  test_that("no terms and unequal lengths are errors") {
    double se = 0;
    expect_true(contains(errorOf([&] {
      getLogMargLikEst({}, {}, 0, se, 40);
    }), "no stored iteration"));
    expect_true(contains(errorOf([&] {
      getLogMargLikEst({1, 2}, {1}, 0, se, 40);
    }), "differ in number"));
  }
}

context("MCMC options") {
  test_that("the storing rule") {
    // With 0-based iterations and a burn-in of 100, the first full step of 10 ends at iteration
    // 109 and the last at 999, which makes (999 - 109) / 10 + 1 = 90 samples.
    const McmcOptions options(optionsList(
        "nIwlsIterations = 1, iterations = 1000, step = 10, burnin = 100, samples = 90"));
    std::vector<unsigned> stored;
    for (std::uint32_t i = 0; i < options.iterations; ++i) {
      if (options.isStored(i)) stored.push_back(i);
    }
    expect_true(stored.size() == 90u);
    expect_true((stored.front() == 109u && stored[1] == 119u && stored.back() == 999u));
    // The arguments are burn-in, step and iterations. A burn-in as long as the run leaves nothing
    // to store, and the 5 iterations left in the next case hold two full steps of 2, the remainder
    // being dropped.
    expect_true(McmcOptions::nStoredIterations(5, 2, 5) == 0u);
    expect_true(McmcOptions::nStoredIterations(5, 2, 10) == 2u);
  }

  test_that("faulty options name what is wrong") {
    // The base leaves out step on purpose: each case appends its own, and the base alone is the
    // case of the missing element. With step = 2 the 10 iterations would store 5 samples, which
    // contradicts samples = 10.
    const std::string base = "samples = 10, burnin = 0, iterations = 10, nIwlsIterations = 1";
    const struct {
      std::string body;
      std::string message;
    } cases[] = {
        {base + ", step = 0", "\"step\" must be at least 1"},
        {base, "no element \"step\""},
        {base + ", step = -1", "\"step\" must be a single whole number"},
        {base + ", step = 1.5", "\"step\" must be a single whole number"},
        {base + ", step = NA", "\"step\" must be a single whole number"},
        {base + ", step = c(1, 2)", "\"step\" must be a single whole number"},
        {base + ", step = '1'", "\"step\" must be a single whole number"},
        {base + ", step = 2", "\"samples\" (10) must be the number of stored"},
        {"samples = 0, burnin = 10, iterations = 10, nIwlsIterations = 1, step = 1",
         "store no iteration"},
    };
    for (const auto& c : cases) {
      const std::string message = errorOf([&] { McmcOptions o(optionsList(c.body)); });
      expect_true(contains(message, c.message));
    }
  }
}

context("Marginal z density approximation") {
  // Catch runs the body of a context anew for each test in it, so these objects are rebuilt for
  // every test and no test sees changes made by another.
  const GlmModelData data(samplerData());
  const Computation computation(computationList());

  test_that("the null model draws nothing and has an empty grid") {
    const ZdensApprox approx(ModelPar({0, 0, 0}), data, computation);
    expect_true((approx.isNullModel && approx.zMode == 0.0));
    // The value is the nullModelLogMargLik element of the data list, handed through without
    // integration.
    expect_true(approx.logNormConst == -55.25);
    expect_true((approx.logDens(-3) == 0.0 && approx.logDens(7) == 0.0));
    Rcpp::Function setSeed("set.seed");
    Rcpp::Function runif("runif");
    // The first uniform after seed 5 is recorded, then the seed is restored before sample(). If
    // sample() used up a random number, the following unif() would return a later value of the
    // stream.
    setSeed(5);
    const double expected = Rcpp::as<double>(runif(1));
    setSeed(5);
    expect_true(approx.sample() == 0.0);
    expect_true(unif() == expected);
    const Rcpp::List grid = approx.getLinApproxDens();
    expect_true((Rcpp::NumericVector(grid["args"]).size() == 0 &&
                 Rcpp::NumericVector(grid["dens"]).size() == 0));
  }

  test_that("the grid is the evaluated z values, normalised by the integral") {
    const ModelPar model({2, 1, 0});
    const ZdensApprox approx(model, data, computation);
    // The comparison is exact, so both routes have to carry out the same floating-point steps.
    expect_true(approx.logNormConst == glmGetLogMargLik(model, data, computation));

    // The same integration by hand, with the points that make the grid
    // cover the posterior of z, gives the points of the grid.
    NegLogUnnormZDens density(model, data, false, false, 40);
    CachedFunction<NegLogUnnormZDens> cached(&density);
    double zMode = 0, zVar = 0;
    integrateZDensity(density, cached, zMode, zVar, computation);
    // The count has to be taken between the two calls: integrateZDensity fills the cache and sets
    // zMode and zVar, and coverZGrid then uses these to add points to the same cache.
    const std::size_t nIntegration = cached.cache.args.size();
    coverZGrid(cached, zMode, zVar);
    expect_true(approx.zMode == zMode);
    // The one-node rule needs few points; the grid reaches 6 sd each way.
    expect_true(cached.cache.args.size() > nIntegration);
    const auto range = std::minmax_element(cached.cache.args.begin(), cached.cache.args.end());
    expect_true((*range.first <= zMode - 5.9 * std::sqrt(zVar) &&
                 *range.second >= zMode + 5.9 * std::sqrt(zVar)));
    // The set sorts the points and drops repeated ones. Points where the negative log density is
    // not finite are left out, as they are not expected in the grid.
    std::set<double> distinct;
    for (std::size_t i = 0; i < cached.cache.args.size(); ++i) {
      if (std::isfinite(cached.cache.vals[i])) distinct.insert(cached.cache.args[i]);
    }
    const Rcpp::List grid = approx.getLinApproxDens();
    const Rcpp::NumericVector args = grid["args"], dens = grid["dens"];
    // The two extra points are the outer ends, where the density drops to zero.
    expect_true(static_cast<std::size_t>(args.size()) == distinct.size() + 2);
    expect_true(std::equal(distinct.begin(), distinct.end(), args.begin() + 1));
    const double lo = *distinct.begin(), hi = *distinct.rbegin();
    // The end lies a fifth of the range beyond the outermost point: for points from 0 to 10 it
    // would be at -2.
    expect_true(std::fabs(args[0] - (lo - 0.2 * (hi - lo))) < 1e-12);
    expect_true((dens[0] == 0.0 && dens[dens.size() - 1] == 0.0));
    // The density is linear between grid points, so the trapezoidal rule gives its integral
    // without discretisation error and the tolerance can be tight.
    double mass = 0;
    for (R_xlen_t i = 1; i < args.size(); ++i) {
      mass += (args[i] - args[i - 1]) * (dens[i] + dens[i - 1]) / 2;
    }
    expect_true(std::fabs(mass - 1) < 1e-12);
    // Between grid points the shape is that of exp(-f): density ratios are
    // the ratios of the unnormalised density.
    double worst = 0;
    // The two end points are skipped because their density is zero and its logarithm infinite.
    for (R_xlen_t i = 1; i + 1 < args.size(); ++i) {
      const double ratio = std::exp(approx.logDens(args[i]) - approx.logDens(zMode));
      // The cached function is a negative log density, hence the mode's value comes first in the
      // difference. Taking ratios to the mode removes the normalising constant.
      worst = std::max(worst, std::fabs(ratio - std::exp(cached(zMode) - cached(args[i]))));
    }
    expect_true(worst < 1e-10);
    expect_true(approx.logDens(args[0] - 1) == -std::numeric_limits<double>::infinity());
  }

}

context("Chain states and the sample store") {
  const GlmModelData data(samplerData());
  const Computation computation(computationList());
  // Entry 3 gives the first covariate a linear and a spline part, 0 drops the second, and 1 makes
  // the third linear. With the intercept and 3 spline columns that is 1 + 2 + 3 = 6 coefficients.
  const ModelPar model({3, 0, 1});
  const ZdensApprox approx(model, data, computation);

  test_that("the proposal density against an explicit normal density") {
    Iwls iwls(model, data, false, 1.4901161193847656e-08, false);
    // The chain works with z = log(g), so the mode is exponentiated here. This call has to come
    // before iwls.results is read, since the results supply the mean and the factor of the
    // proposal.
    iwls.startWithNewLinPred(30, std::exp(approx.zMode), data.linPredStart);
    McmcState state(approx, iwls.nCoefs, data.nObs);
    expect_true((R_IsNA(state.parameter.z) && state.parameter.coefs.n_elem == 6u));
    state.proposalInfo = iwls.results;
    // The coefficients are moved off the proposal mean by -0.1 to 0.1; at the mean itself the
    // quadratic form would vanish and an error in it would go unnoticed.
    state.parameter.coefs = iwls.results.coefs + 0.1 * arma::linspace(-1, 1, 6);
    state.parameter.z = approx.zMode + 0.3;
    const arma::mat& L = iwls.results.qFactor;
    // Only the lower triangle of the factor is used, so whatever stands above the diagonal cannot
    // affect the precision matrix.
    const arma::mat precision = arma::trimatl(L) * arma::trimatl(L).t();
    const arma::vec d = state.parameter.coefs - iwls.results.coefs;
    double logDetValue = 0, sign = 0;
    arma::log_det(logDetValue, sign, precision);
    // The log density of z is added to that of a 6-dimensional normal with this precision; its
    // constant is (6 / 2) log(2 pi), hence the factor 3.
    const double expected = approx.logDens(state.parameter.z) + 0.5 * logDetValue -
                            0.5 * arma::as_scalar(d.t() * precision * d) -
                            3.0 * std::log(2 * M_PI);
    expect_true(std::fabs(state.computeLogProposalDens() - expected) < 1e-9);
    // A copy carries its own approximation and values.
    McmcState copy(state);
    // Only the copy's z moves, back to the mode, so equal densities would mean that the two states
    // share their parameter.
    copy.parameter.z = approx.zMode;
    expect_true(copy.computeLogProposalDens() != state.computeLogProposalDens());
  }

  test_that("storing fills columns in order and stops at the allocated size") {
    Samples samples(model, data, 2);
    expect_true((samples.coefsSamples.n_rows == 6u && samples.coefsSamples.n_cols == 2u));
    expect_true((samples.linearColumns == std::vector<int>{0, 2} &&
                 samples.splineCovs == std::vector<int>{0}));
    samples.storeParameters(Parameter(arma::vec{1, 2, 3, 4, 5, 6}, 0.0));
    samples.storeParameters(Parameter(arma::vec{7, 8, 9, 10, 11, 12}, -1.0));
    // Both columns are taken by now, so the third call must fail. The checks that follow also show
    // that the two stored samples are still intact.
    expect_true(contains(errorOf([&] {
      samples.storeParameters(Parameter(arma::vec{1, 2, 3, 4, 5, 6}, 0.0));
    }), "cannot store more than the 2 samples"));
    const Rcpp::List out = samples.convert2list(data);
    const Rcpp::NumericVector t = out["t"];
    // The shrinkage factor is t = exp(z) / (1 + exp(z)): z = 0 gives 0.5 and z = -1 gives about
    // 0.269.
    expect_true((t[0] == 0.5 && std::fabs(t[1] - 1 / (1 + std::exp(1.0))) < 1e-15));
    const Rcpp::NumericVector intercept = out["intercept"];
    expect_true((intercept[0] == 1 && intercept[1] == 7));
    expect_true(Rcpp::IntegerVector(intercept.attr("dim"))[0] == 2);
    const Rcpp::List linear = out["linearCoefs"];
    const Rcpp::CharacterVector linearNames = linear.names();
    expect_true((linearNames[0] == "a" && linearNames[1] == "c"));
    // Rows 1 and 2 of the store are the linear coefficients of a and c.
    expect_true(Rcpp::NumericVector(linear[1])[1] == 9);
    const Rcpp::List spline = out["splineCoefs"];
    const Rcpp::NumericMatrix block = spline[0];
    // Entries 4 to 6 of each stored vector form the spline block, one column per sample: it starts
    // with 4 from the first sample and ends with 12 from the second.
    expect_true((block.nrow() == 3 && block.ncol() == 2 && block(0, 0) == 4 &&
                 block(2, 1) == 12));
    expect_true(Rcpp::as<std::string>(Rcpp::CharacterVector(spline.names())[0]) == "a");
  }
}

context("The guard of one iteration") {
  test_that("domain errors name the iteration, others pass unchanged") {
    const std::string wrapped = errorOf([] {
      runGuardedIteration(7, [] { throw std::domain_error("dpotrf got error code 2"); });
    });
    expect_true(wrapped == "Error in MCMC iteration 7 because\ndpotrf got error code 2");
    // invalid_argument and domain_error are both logic_error, so this case also shows that the
    // guard does not catch the common base class and prefix its message.
    const std::string passed = errorOf([] {
      runGuardedIteration(7, [] { throw std::invalid_argument("other"); });
    });
    expect_true(passed == "other");
    // The counter shows that the guard runs the body exactly once when nothing is thrown,
    // including for iteration 0.
    int calls = 0;
    runGuardedIteration(0, [&] { ++calls; });
    expect_true(calls == 1);
  }
}
