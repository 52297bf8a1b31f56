// Unit tests of the generalised-model machinery: the minimiser, numerical
// derivative and quadrature rule, the R function wrappers and evaluation
// cache, links, distributions, priors on g, the data and options objects,
// IWLS, the z density and the integrated Laplace approximation.
#include <RcppArmadillo.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "glm/coef_quadrature.h"
#include "glm/computation.h"
#include "glm/distributions.h"
#include "glm/evaluator.h"
#include "glm/g_priors.h"
#include "glm/glm_data.h"
#include "glm/iwls.h"
#include "glm/laplace.h"
#include "glm/links.h"
#include "glm/z_density.h"
#include "glm/z_profile.h"
#include "models/stream_search.h"
#include "numerics/brent.h"
#include "numerics/function_cache.h"
#include "numerics/gauss_hermite.h"
#include "numerics/numeric_derivative.h"
#include "boundary/r_function.h"
#include "numerics/zeroin.h"

#include "tests/test_helpers.h"

#include <testthat.h>

using namespace quillmoor;

namespace {

// Machine epsilon of a double, 2^-52. The link tests compare clamped values with it by ==, so it
// has to be the same double that the links use.
const double DBL_EPS = 2.220446049250313e-16;

using quillmoor_test::contains;
using quillmoor_test::errorOf;
using quillmoor_test::rEval;

// Generalised data with three covariates: two with random spline bases, the
// third linear-only with a zero basis. `edit` is R code applied to the list
// `d` before it is returned.
SEXP glmList(const std::string& family = "binomial",
             const std::string& link = "logit", const std::string& edit = "") {
  // The fixed seed gives the same data for the same family and link, so tests can compare separate
  // calls. The helper mk builds a prior object by setting attributes on an S4 shell, which needs
  // no class definition. Covariate 3 has empty smoothing parameters and eigenvalues, so a
  // configuration can hold only 0 or 1 for it. The edit runs last and can therefore break or
  // replace one element of a list that is otherwise complete.
  const std::string code =
      "local({\n"
      "  mk <- function(cls, ...) { o <- asS4(structure(list(), class = cls));\n"
      "    s <- list(...); for (nm in names(s)) attr(o, nm) <- s[[nm]]; o }\n"
      "  set.seed(3); n <- 60; K <- 3\n"
      "  X <- cbind(rnorm(n), rnorm(n), runif(n) - 0.5)\n"
      "  Z <- list(matrix(rnorm(n * K), n), matrix(rnorm(n * K), n), matrix(0, n, K))\n"
      "  eta <- drop(0.3 + X %*% c(0.8, -0.5, 0.4))\n"
      "  fam <- '" + family + "'\n"
      "  y <- switch(fam, binomial = rbinom(n, 1, plogis(eta)),\n"
      "              poisson = rpois(n, exp(eta)), gaussian = eta + rnorm(n))\n"
      "  d <- list(Y = y, X = X, Z.list = Z,\n"
      "    rho.list = list(c(0.5, 1, 2), c(0.3, 0.6, 1.2), numeric()),\n"
      "    lambdas.list = list(c(3, 2, 1), c(4, 2, 1), numeric()),\n"
      "    nObs = n, nCovs = 3L, dimSplineBasis = K,\n"
      "    continuous = c(TRUE, TRUE, FALSE), degrees = 0:4,\n"
      "    weightMatrixEntries = runif(n, 0.1, 0.3), nullModelLogMargLik = -41.5,\n"
      "    gPrior = mk('HypergnPrior', a = 4, n = n),\n"
      "    family = list(family = fam, link = '" + link + "', weights = rep(1, n),\n"
      "      phi = 1, dispersions = rep(1, n), offsets = rep(0, n),\n"
      "      linPredStart = rep(if (fam == 'binomial') 0 else mean(y), n)))\n"
      "  " + edit + "\n"
      "  d\n"
      "})";
  return rEval(code);
}

// The default rule has one node at 0 with weight sqrt(pi), which turns the quadrature over z into
// a Laplace approximation. The optional elements, such as the screening options, are left out, so
// callers get the defaults of Computation for them.
SEXP computationList(bool debug = false, bool correction = false,
                     const std::string& rule = "list(nodes = 0, weights = sqrt(pi))") {
  return rEval(std::string("list(verbose = FALSE, debug = ") +
               (debug ? "TRUE" : "FALSE") + ", nGaussHermite = 1L, gaussHermite = " +
               rule + ", useOpenMP = FALSE, higherOrderCorrection = " +
               (correction ? "TRUE" : "FALSE") + ")");
}

// Parabola with its minimum at 3. The call count lets a test show that a faulty bound is refused
// before the function is evaluated.
struct CountingSquare {
  int calls = 0;
  double operator()(double z) {
    ++calls;
    return (z - 3.0) * (z - 3.0);
  }
};

// The operator is const, so the count is mutable. At z = 2 the first derivative 3 z^2 and the
// second derivative 6 z are both 12, which is why the two checks on this function share one
// expected value.
struct Cube {
  mutable int calls = 0;
  double operator()(double z) const {
    ++calls;
    return z * z * z;
  }
};

// Returns whatever value holds at the time of the call, so a test can switch the result to NaN or
// NA between calls and see from the count which lookups missed the cache.
struct Counter {
  int calls = 0;
  double value = 1.0;
  double operator()(double) {
    ++calls;
    return value;
  }
};

// Stands in for a negative log density with curvature -2 everywhere. It has no interior minimum,
// and its inverse curvature is negative, so it cannot serve as a variance.
struct Concave {
  double operator()(double z) const { return -(z - 1.0) * (z - 1.0); }
};

// Has zero curvature, so the variance derived from it is infinite.
struct Flat {
  double operator()(double) const { return 2.0; }
};

}  // namespace

context("Brent minimiser, Ridders derivative and Gauss-Hermite rule") {
  test_that("Brent finds the minimum of a parabola") {
    CountingSquare f;
    // The tolerance is 2^-13, about 1.2e-4. The minimiser works through a pointer to f, so the
    // calls it makes show up in f.calls; the check on that count makes sure the minimum was
    // searched for.
    Brent<CountingSquare> brent(&f, -100.0, 200.0, 0.0001220703125);
    expect_true(std::fabs(brent.minimize() - 3.0) < 1e-4);
    expect_true(f.calls > 3);
  }

  test_that("Brent refuses infinite bounds before any evaluation") {
    CountingSquare f;
    const double inf = std::numeric_limits<double>::infinity();
    // The lower bound is infinite here and the upper one NaN below, so both arguments are covered.
    // The first check compares the whole text, which fixes the wording of the message.
    expect_true(errorOf([&] { Brent<CountingSquare> b(&f, -inf, 1.0, 1e-4); }) ==
                "Brent: bounds must be finite");
    expect_true(contains(errorOf([&] { Brent<CountingSquare> b(&f, 0.0, R_NaN, 1e-4); }),
                         "bounds must be finite"));
    expect_true(f.calls == 0);
  }

  test_that("first and nested second derivatives of z^3 at 2") {
    Cube f;
    const double big = 1.7976931348623157e308;
    typedef AccurateNumericDerivative<Cube> D1;
    // Ridders' method fills a table of central differences with shrinking steps. Ten rows at two
    // evaluations each give the limit of 20 calls checked below, and con2 is the square of the
    // step divisor 1.4.
    D1 first(&f, 0.1, 10, 1.4, big, 2.0);
    expect_true(first.con2 == 1.4 * 1.4);
    expect_true(std::fabs(first(2.0) - 12.0) < 1e-12);
    expect_true(f.calls <= 20);
    // The first derivative object is itself the function here, so each evaluation of the outer
    // table runs a whole inner table. Its rounding error is amplified once more, hence the bound
    // of 1e-10 instead of 1e-12.
    AccurateNumericDerivative<D1> second(&first, 0.1, 10, 1.4, big, 2.0);
    expect_true(std::fabs(second(2.0) - 12.0) < 1e-10);
  }

  test_that("a derivative without any accepted entry is NaN") {
    struct Undefined {
      double operator()(double) const { return R_NaN; }
    } f;
    AccurateNumericDerivative<Undefined> d(&f, 0.1, 10, 1.4, 1.7976931348623157e308, 2.0);
    expect_true(std::isnan(d(1.0)));
    // With a table of size 1 there is no extrapolation step at all, so this covers the path on
    // which no entry can ever be accepted. The result must still be NaN and not a leftover
    // starting value.
    AccurateNumericDerivative<Undefined> one(&f, 0.1, 1, 1.4, 1.7976931348623157e308, 2.0);
    expect_true(std::isnan(one(1.0)));
  }

  test_that("one-point rule and appending") {
    // A node x maps to mode + sqrt(2 var) x, and its weight picks up sqrt(2 var) exp(x^2). For x =
    // 0 and weight sqrt(pi) the node is the mode, 1.5, and the log weight is 0.5 log(2 pi 0.7).
    const GaussHermite rule({0.0}, {std::sqrt(M_PI)});
    std::vector<double> nodes, logWeights;
    rule.getNodesAndLogWeights(1.5, 0.7, nodes, logWeights);
    expect_true((nodes.size() == 1 && nodes[0] == 1.5));
    expect_true(std::fabs(logWeights[0] - 0.5 * std::log(2 * M_PI * 0.7)) < 1e-15);
    // The same vectors are passed again on purpose. The method appends and does not clear, so a
    // caller that wants one rule has to start with empty vectors.
    rule.getNodesAndLogWeights(-1.0, 2.0, nodes, logWeights);
    expect_true((nodes.size() == 2 && nodes[1] == -1.0));
    expect_true(logWeights.size() == 2);
    expect_true(contains(errorOf([] { GaussHermite bad({0.0, 1.0}, {1.0}); }),
                         "as many nodes as weights"));
  }

  test_that("a three-point rule integrates a normal density exactly") {
    // Nodes 0, +-sqrt(3/2) with weights 2 sqrt(pi)/3, sqrt(pi)/6.
    const double x = std::sqrt(1.5);
    const GaussHermite rule({-x, 0.0, x},
                            {std::sqrt(M_PI) / 6, 2 * std::sqrt(M_PI) / 3, std::sqrt(M_PI) / 6});
    std::vector<double> nodes, logWeights;
    const double mode = 0.4, var = 2.5;
    rule.getNodesAndLogWeights(mode, var, nodes, logWeights);
    double sum = 0.0;
    for (std::size_t k = 0; k < nodes.size(); ++k) {
      const double logDens = -0.5 * std::log(2 * M_PI * var) -
                             0.5 * (nodes[k] - mode) * (nodes[k] - mode) / var;
      // At a node the density is exp(-x^2) / sqrt(2 pi var), and the adjusted weight cancels
      // everything but w / sqrt(pi). The sum is therefore 1/6 + 2/3 + 1/6 = 1, whatever the mode
      // and the variance are.
      sum += std::exp(logWeights[k] + logDens);
    }
    expect_true(std::fabs(sum - 1.0) < 1e-14);
  }
}

context("R function wrappers and the evaluation cache") {
  test_that("the cache finds the first value stored for an argument") {
    Cache cache;
    // R's NA marks a miss. It is a particular NaN, told apart by R_IsNA, so an ordinary NaN can
    // still be a stored result.
    expect_true(R_IsNA(cache.getValue(1.0)));
    cache.save(1.0, 5.0);
    // Saving the same argument twice keeps both entries, and the lookup returns the earlier one,
    // 5.
    cache.save(1.0, 7.0);
    expect_true(cache.getValue(1.0) == 5.0);
    // NaN does not equal itself, so an entry under a NaN argument can be stored but a search by
    // equality never finds it.
    cache.save(R_NaN, 3.0);
    expect_true(R_IsNA(cache.getValue(R_NaN)));
    cache.clear();
    expect_true((cache.args.empty() && cache.vals.empty()));
  }

  test_that("a cached function evaluates each argument once, NaN every time") {
    Counter f;
    CachedFunction<Counter> cached(&f);
    expect_true((cached(0.5) == 1.0 && cached(0.5) == 1.0));
    expect_true(f.calls == 1);
    // Both lookups miss, so the count goes from 1 to 3. A NaN argument costs one evaluation per
    // call.
    cached(R_NaN);
    cached(R_NaN);
    expect_true(f.calls == 3);
    // A NaN value counts as found; an NA value is stored but never found.
    f.value = R_NaN;
    cached(2.0);
    cached(2.0);
    expect_true(f.calls == 4);
    // NA is the cache's own sign of a miss, so a stored NA looks like an absent entry and the
    // function runs again: the count goes from 4 to 6.
    f.value = NA_REAL;
    cached(3.0);
    cached(3.0);
    expect_true(f.calls == 6);
    // There is one entry for each evaluation, repeats included: 0.5, NaN twice, 2, and 3 twice
    // make six.
    expect_true(cached.cache.args.size() == 6);
  }

  test_that("R functions of a number") {
    const RFunction square(rEval("function(g) g^2"));
    expect_true(square(3.0) == 9.0);
    // A copy has to remain callable by itself, since wrappers may be copied along with the objects
    // that hold them.
    const RFunction copy(square);
    expect_true(copy(-2.0) == 4.0);
    // These lines fix how an R result becomes one double: an empty result is NA, a longer one
    // gives its first element, and text and logical values are converted. The function may also be
    // a primitive such as exp, not only a closure.
    expect_true(R_IsNA(RFunction(rEval("function(g) numeric(0)"))(1.0)));
    expect_true(RFunction(rEval("function(g) c(g + 1, 100)"))(1.0) == 2.0);
    expect_true(RFunction(rEval("function(g) as.character(g * 2)"))(1.5) == 3.0);
    expect_true(RFunction(rEval("function(g) g > 0"))(1.0) == 1.0);
    expect_true(RFunction(rEval("exp"))(0.0) == 1.0);
    expect_true(contains(errorOf([] { RFunction f(rEval("3")); }), "function"));
  }
}

context("Links and response distributions") {
  test_that("clamps of the links") {
    const LogitLink logit;
    // The clamp starts beyond 30. At 31 the plain formula would give about 1 - 3.4e-14, so the
    // value 1 - 2^-52 shows that the clamp is at work, while eta = 30 must still take the plain
    // formula, as checked below.
    expect_true(logit.linkinv(31) == 0.9999999999999998);
    expect_true(logit.mu_eta(31) == DBL_EPS);
    expect_true(logit.linkinv(-31) == 2.2204460492503126e-16);
    expect_true(logit.linkinv(30) == std::exp(30.0) / (1 + std::exp(30.0)));
    expect_true(logit.mu_eta(30) > DBL_EPS);
    expect_true(std::fabs(logit.linkfun(0.25) - std::log(1.0 / 3)) < 1e-15);
    expect_true(contains(errorOf([&] { logit.linkfun(1.5); }), "[0, 1]"));

    const ProbitLink probit;
    // The threshold is the normal quantile whose upper tail probability is machine epsilon. At eta
    // = 10 the plain distribution function rounds to exactly 1, and log(1 - mu) would be minus
    // infinity, so the clamp keeps the mean just under 1.
    expect_true(std::fabs(probit.thresh - 8.125890664701906) < 1e-12);
    expect_true(std::fabs(probit.linkinv(10) - (1 - DBL_EPS)) < 1e-17);
    expect_true(probit.linkinv(10) < 1.0);
    expect_true(probit.mu_eta(40) == DBL_EPS);
    expect_true(std::fabs(probit.linkfun(0.975) - 1.959963984540054) < 1e-12);

    const CloglogLink cloglog;
    // Each of these arguments leaves the usable range of the plain formula. At 1000 the inner
    // exponential overflows, at 10 the mean rounds to 1, and at -40 it is about 4e-18, below the
    // floor.
    expect_true(cloglog.mu_eta(1000) == DBL_EPS);
    expect_true(cloglog.linkinv(10) == 1 - DBL_EPS);
    expect_true(cloglog.linkinv(-40) == DBL_EPS);
    expect_true(std::fabs(cloglog.linkinv(cloglog.linkfun(0.3)) - 0.3) < 1e-15);

    const LogLink logLink;
    // exp(-800) underflows to 0. The floor keeps the mean positive, so that its logarithm and
    // divisions by it stay finite.
    expect_true(logLink.linkinv(-800) == DBL_EPS);
    expect_true(logLink.mu_eta(-800) == DBL_EPS);
    expect_true(logLink.linkfun(std::exp(1.0)) == 1.0);

    const InverseLink inverse;
    // The derivative of 1 / eta is -1 / eta^2, so it is -0.25 at 2. The negative sign is right,
    // since the mean falls as the predictor rises.
    expect_true((inverse.linkinv(4) == 0.25 && inverse.mu_eta(2) == -0.25));
    const IdentityLink identity;
    expect_true((identity.linkinv(-3) == -3 && identity.mu_eta(7) == 1));
  }

  test_that("log-likelihoods and variances") {
    const Binomial binomial(arma::vec{0, 1}, arma::vec{1, 1});
    const double half[2] = {0.5, 0.5};
    // Two observations at mean 0.5 give 2 log 0.5. The comparison is exact, so a change in the
    // order of the arithmetic can break it.
    expect_true(binomial.loglik(half) == -1.3862943611198906);
    expect_true(binomial.variance(0.2) == 0.8 * 0.2);
    const Poisson poisson(arma::vec{0}, arma::vec{2});
    const double three = 3.0;
    // The weight 2 multiplies y log(mu) - mu, which is -3 for y = 0 and mu = 3, giving -6.
    expect_true(poisson.loglik(&three) == -6.0);
    const Gaussian gaussian(arma::vec{1}, arma::vec{4}, 2.0);
    const double zero = 0.0;
    // The value is -0.5 * (4 / 2) * (1 - 0)^2 = -1, with weight 4 over dispersion 2. No
    // normalising constant is included, so these values only compare fits to the same data with
    // the same dispersion.
    expect_true(gaussian.loglik(&zero) == -1.0);
    expect_true((gaussian.phi == 2.0 && gaussian.variance(5) == 1.0));
    const Binomial empty{arma::vec(), arma::vec()};
    // With no observations the sum is empty and the null pointer must not be read.
    expect_true(empty.loglik(nullptr) == 0.0);
    expect_true(contains(errorOf([] { Poisson p(arma::vec{1, 2}, arma::vec{1}); }),
                         "weights"));
  }

  test_that("names parse once into typed values") {
    expect_true(parseFamily("poisson") == FamilyType::poisson);
    expect_true(parseLink("cloglog") == LinkType::cloglog);
    // These messages, like the one for an unknown prior further down, are compared as whole
    // strings, so their wording, including the exclamation mark in one of them, is part of what is
    // tested.
    expect_true(errorOf([] { parseFamily("gamma"); }) == "Distribution not implemented");
    expect_true(errorOf([] { parseLink("sqrt"); }) == "Link not implemented!");
  }
}

context("Priors on g") {
  test_that("closed-form prior values") {
    // With a = 4 the log density is log((a - 2) / 2) - (a / 2) log(1 + g). The constant is log 1 =
    // 0, so the value is 0 at g = 0 and -2 log 2 at g = 1.
    const HypergPrior hyperg(4);
    expect_true(hyperg.logDens(0) == 0.0);
    expect_true(std::fabs(hyperg.logDens(1) + 1.3862943611198906) < 1e-15);
    // Dividing g by n adds the factor 1 / n to the density, so the value at 0 is -log 100 for a =
    // 4.
    const HypergnPrior hypergn(4, 100);
    expect_true(std::fabs(hypergn.logDens(0) + 4.605170185988091) < 1e-15);
    const InvGammaGPrior invGamma(1, 1);
    expect_true(invGamma.logDens(1) == -1.0);
    // Densities integrate to one over g (numerically, on the log scale).
    const InvGammaGPrior ig(3, 2);
    double total = 0.0;
    // The sum runs over z = log g in steps of 0.001, and the added z is the log Jacobian of g =
    // exp(z). Without it the total would not be the integral over g.
    for (double z = -20; z < 20; z += 0.001) total += std::exp(ig.logDens(std::exp(z)) + z) * 0.001;
    expect_true(std::fabs(total - 1.0) < 1e-6);
    // For a below 2 the normalising factor (a - 2) / 2 is negative, and its logarithm is NaN. The
    // result passes that on and no error is raised.
    expect_true(std::isnan(HypergPrior(1.5).logDens(1.0)));
  }

  test_that("priors from their R objects") {
    const std::string mk =
        "mk <- function(cls, ...) { o <- asS4(structure(list(), class = cls));"
        " s <- list(...); for (nm in names(s)) attr(o, nm) <- s[[nm]]; o }; ";
    // This prior evaluates an R function. The exponential log density at 2.5 is -2.5, so the value
    // also shows that g reaches R unchanged.
    const std::unique_ptr<GPrior> custom =
        makeGPrior(rEval(mk + "mk('CustomGPrior', logDens = function(g) dexp(g, log = TRUE))"));
    expect_true(std::fabs(custom->logDens(2.5) + 2.5) < 1e-15);
    const std::unique_ptr<GPrior> gn = makeGPrior(rEval(mk + "mk('HypergnPrior', a = 4, n = 100.7)"));
    // The slot holds 100.7 and the prior keeps 100, so the fraction is cut off and not rounded.
    // The static_cast has no check of its own and relies on makeGPrior choosing the type from the
    // class name.
    expect_true(static_cast<const HypergnPrior&>(*gn).n == 100.0);
    const std::unique_ptr<GPrior> ig = makeGPrior(rEval(mk + "mk('InvGammaGPrior', a = 2, b = 3)"));
    expect_true(static_cast<const InvGammaGPrior&>(*ig).b == 3.0);
    expect_true(errorOf([&] { makeGPrior(rEval(mk + "mk('ZellnerPrior', a = 4)")); }) ==
                "g-prior not implemented!");
    // A plain string is no prior object, yet it must end in the same message as an unknown class
    // and not in a failure to read a slot.
    expect_true(errorOf([] { makeGPrior(rEval("'hyper-g'")); }) == "g-prior not implemented!");
    // The class is known but its slot a is absent, so the error comes from reading the slot.
    expect_true(contains(errorOf([&] { makeGPrior(rEval(mk + "mk('HypergPrior', b = 4)")); }),
                         "slot"));
  }
}

context("GLM data and computation options") {
  test_that("cross-products, flags and options") {
    const GlmModelData data(glmList());
    expect_true(data.zCrossProducts.size() == 3);
    // Only products of covariate i with covariate j >= i are stored, row by row, so the rows have
    // 3, 2 and 1 entries and the pair (i, j) sits at [i][j - i]. The entry [2][0] checked below is
    // thus the product of covariate 3 with itself.
    expect_true((data.zCrossProducts[0].size() == 3 && data.zCrossProducts[1].size() == 2 &&
                 data.zCrossProducts[2].size() == 1));
    const arma::mat direct =
        data.zMatrices[0].t() * arma::diagmat(data.weightMatrixEntries) * data.zMatrices[1];
    expect_true(arma::abs(data.zCrossProducts[0][1] - direct).max() < 1e-13);
    // The zero basis of the third covariate gives zero products.
    expect_true((data.zIsZero[2] && !data.zIsZero[0]));
    expect_true(arma::abs(data.zCrossProducts[0][2]).max() == 0.0);
    expect_true(data.zCrossProducts[2][0].n_rows == 3);
    expect_true((data.canonicalLink && data.familyType == FamilyType::binomial));
    expect_true((data.continuousCovs == std::vector<int>{0, 1}));
    expect_true(std::fabs(data.sumSquaresY - arma::dot(data.centredY, data.centredY)) == 0.0);

    // A Gaussian response with the identity link counts as not canonical for this flag. Code that
    // needs to know whether an IWLS step is an exact Newton step has to ask for that family
    // separately, as the decrement test further down does.
    expect_false(GlmModelData(glmList("gaussian", "identity")).canonicalLink);
    expect_false(GlmModelData(glmList("binomial", "probit")).canonicalLink);
    expect_true(GlmModelData(glmList("poisson", "log")).canonicalLink);
    const GlmModelData gauss(glmList("gaussian", "identity", "d$family$phi <- 2.5"));
    expect_true(static_cast<const Gaussian&>(*gauss.distribution).phi == 2.5);
    // nDegrees counts the admissible degrees and is not the largest one: 0, 1 and 4 make three.
    expect_true(GlmModelData(glmList("binomial", "logit", "d$degrees <- c(0L, 1L, 4L)")).nDegrees == 3);

    const Computation computation(rEval(
        "list(verbose = TRUE, debug = FALSE, nGaussHermite = 2L, gaussHermite ="
        " list(nodes = c(-1L, 1L), weights = c(0.5, 0.5)), useOpenMP = TRUE,"
        " higherOrderCorrection = TRUE)"));
    // The nodes come from R as integers and must arrive as doubles.
    expect_true((computation.gaussHermite.nodes == std::vector<double>{-1.0, 1.0}));
    expect_true((computation.verbose && computation.higherOrderCorrection));
  }

  test_that("faulty data lists end in errors that name the element") {
    struct Case {
      std::string edit, message;
    };
    // Each edit spoils one element of a list that is valid otherwise, so the message can be tied
    // to that element. A case holds only a part of the message, which leaves the rest of the
    // wording free. Entry numbers in the expected texts count from 1, as in R.
    const std::vector<Case> cases = {
        {"d$degrees <- 1:2", "Degree vector must start with 0, 1 !"},
        {"d$degrees <- c(0L, 2L)", "Degree vector must start with 0, 1 !"},
        {"d$degrees <- 0L", "Degree vector must start with 0, 1 !"},
        {"d$Z.list[[2]] <- matrix(0, 59, 3)", "entry 2 of \"Z.list\""},
        {"d$Z.list[[1]] <- matrix(0, 60, 4)", "entry 1 of \"Z.list\""},
        {"d$Z.list[[3]] <- NULL", "\"Z.list\" has 2 entries"},
        {"d$X <- d$X[, 1:2]", "\"X\" must be a 60 x 3 matrix"},
        {"d$Y <- d$Y[-1]", "\"Y\""},
        {"d$weightMatrixEntries <- 1", "\"weightMatrixEntries\""},
        {"d$family$offsets <- rep(0, 61)", "\"offsets\" of \"family\""},
        {"d$family$weights <- rep(1, 10)", "\"weights\" of \"family\""},
        {"d$family$dispersions <- 1", "\"dispersions\" of \"family\""},
        {"d$family$linPredStart <- numeric(0)", "\"linPredStart\" of \"family\""},
        {"d$continuous <- TRUE", "\"continuous\""},
        {"d$family$family <- 'gamma'", "Distribution not implemented"},
        {"d$family$link <- 'sqrt'", "Link not implemented!"},
        {"d$gPrior <- 'hyper-g/n'", "g-prior not implemented!"},
        {"d$family$phi <- NULL", "index out of bounds"},
        {"d$nullModelLogMargLik <- NULL", "index out of bounds"},
        {"d$nObs <- -1L", "must not be negative"},
    };
    for (const Case& c : cases) {
      const std::string message =
          errorOf([&] { GlmModelData data(glmList("binomial", "logit", c.edit)); });
      // The expectation alone would report only that a condition failed, so the edit and the
      // message received are printed first.
      if (!contains(message, c.message)) Rcpp::Rcout << c.edit << ": " << message << "\n";
      expect_true(contains(message, c.message));
    }
    expect_true(contains(errorOf([] {
                  // Three nodes with one weight. Left unchecked, a loop over the nodes would read
                  // past the end of the weights.
                  Computation c(rEval("list(verbose = FALSE, debug = FALSE, nGaussHermite = 1L,"
                                      " gaussHermite = list(nodes = 1:3, weights = 1),"
                                      " useOpenMP = FALSE, higherOrderCorrection = FALSE)"));
                }),
                "same length"));
    expect_true(contains(errorOf([] { Computation c(rEval("list(verbose = FALSE)")); }),
                         "index out of bounds"));
  }
}

context("IWLS") {
  // Catch runs the body of a context again for each test_that in it, so every test below starts
  // from a newly built data object.
  const GlmModelData data(glmList());
  const double eps = 1.4901161193847656e-08;

  test_that("dimensions, design and prior precision of a model") {
    const Iwls iwls(ModelPar({3, 0, 1}), data, false, eps, false);
    // The first covariate has df 3 and so both a linear and a spline part, the third only a linear
    // one. With the intercept this makes 1 + 2 + 3 = 6 coefficients, ordered as intercept, linear
    // columns, spline columns. The column checks below rely on that order.
    expect_true((iwls.nLin == 2 && iwls.nSpline == 1 && iwls.dimZ == 3 && iwls.nCoefs == 6));
    expect_true(arma::all(iwls.design.col(0) == 1.0));
    expect_true(arma::all(iwls.design.col(2) == data.X.col(2)));
    expect_true(arma::all(iwls.design.col(3) == data.zMatrices[0].col(0)));
    // df 3 takes element 1 of the covariate's smoothing parameters.
    expect_true(iwls.unscaledPriorPrec(3, 3) == 1.0);
    expect_true(std::fabs(iwls.sqrtInvRho[0] - 1.0) < 1e-15);
    // The linear block is Xlin' W0 Xlin - Xlin' W0 Z (Z' W0 Z + D^-1)^-1 Z' W0 Xlin.
    const arma::mat W0 = arma::diagmat(data.weightMatrixEntries);
    const arma::mat Xl = data.X.cols(arma::uvec{0, 2});
    const arma::mat& Z = data.zMatrices[0];
    const arma::mat A = Xl.t() * W0 * Xl -
                        Xl.t() * W0 * Z * arma::inv(Z.t() * W0 * Z + arma::eye(3, 3)) * Z.t() * W0 * Xl;
    expect_true(arma::abs(iwls.unscaledPriorPrec.submat(1, 1, 2, 2) - A).max() < 1e-12);
    // The determinant belongs to the linear block and the three spline coefficients, the latter
    // giving -3 log(rho). The intercept adds nothing. With rho = 1 that term is zero and is
    // written out only to show the formula.
    expect_true(std::fabs(iwls.logUnscaledPriorPrecDet - (std::log(arma::det(A)) - 3 * std::log(1.0))) < 1e-12);

    const Iwls fractional(ModelPar({3.5, 1, 0}), data, false, eps, false);
    // A fractional df has no precomputed value, so rho is solved for with target 3.5 - 1 = 2.5,
    // which lies inside the range (0, 3) allowed by three positive eigenvalues.
    const double rho = getRho(data.lambdaValues[0].begin(), 3, 2.5);
    expect_true(std::fabs(fractional.unscaledPriorPrec(3, 3) - 1.0 / rho) < 1e-15);

    const Iwls linear(ModelPar({1, 1, 1}), data, false, eps, false);
    const arma::mat X = data.X;
    expect_true(linear.dimZ == 0);
    // Without spline terms nothing is subtracted from the weighted cross-product, and the
    // determinant is that of X' W0 X.
    expect_true(std::fabs(linear.logUnscaledPriorPrecDet - std::log(arma::det(X.t() * W0 * X))) < 1e-12);
  }

  test_that("iteration counts and the convergence measure") {
    Iwls iwls(ModelPar({1, 2, 0}), data, false, eps, false);
    const arma::vec before = iwls.results.linPred;
    // A run that uses up its limit returns the limit plus one: 0 gives 1 here, 1 gives 2 below,
    // and 5 gives 6 for the tolerance of zero. With a limit of 0 the linear predictor must stay
    // untouched.
    expect_true(iwls.startWithLastLinPred(0, 1.0) == 1);
    expect_true(arma::all(iwls.results.linPred == before));
    expect_true(iwls.startWithLastLinPred(1, 1.0) == 2);
    const unsigned int n = iwls.startWithNewLinPred(40, 1.0, data.linPredStart);
    expect_true((n >= 3 && n <= 40));
    // Warm start from the mode: the coefficients that produced the linear
    // predictor are known, so the first iteration already counts as
    // converged; the same predictor handed in as a new vector is judged
    // from the second iteration on.
    expect_true(iwls.startWithLastLinPred(40, 1.0) == 2);
    const arma::vec atMode = iwls.results.linPred;
    expect_true(iwls.startWithNewLinPred(40, 1.0, atMode) == 3);
    // A start from coefficients: the mode itself converges at once.
    const arma::vec modeCoefs = iwls.results.coefs;
    // The start functions fix g = 1 in all fits of this object, and the later check of the mode
    // depends on it.
    expect_true(iwls.startFromCoefs(40, 1.0, modeCoefs) == 2);
    // After a run of several iterations, the log posterior at the start of
    // the last one (from the log-likelihood of its pass) is that of its
    // coefficients, and within the tolerance of the one at the mode.
    Iwls other(ModelPar({1, 2, 0}), data, false, eps, false);
    // The fit takes g itself while the log posterior takes z = log(g), hence 2.0 here and log(2.0)
    // in the calls below.
    other.startWithNewLinPred(40, 2.0, data.linPredStart);
    const double atStart = other.lastStartLogUnPosteriorDens(std::log(2.0));
    // lastStartCoefs lies one iteration behind results.coefs, so the two must be paired with the
    // right value. The first comparison is for the same coefficients, the second allows for the
    // last, very small step.
    expect_true(std::fabs(atStart - other.computeLogUnPosteriorDens(
                                        Parameter(other.lastStartCoefs, std::log(2.0)))) < 1e-10);
    expect_true(std::fabs(atStart - other.computeLogUnPosteriorDens(
                                        Parameter(other.results.coefs, std::log(2.0)))) < 1e-9);
    // A tolerance of 0 is never met: all iterations are used.
    Iwls strict(ModelPar({1, 2, 0}), data, false, 0.0, false);
    expect_true(strict.startWithLastLinPred(5, 1.0) == 6);
    // The mode maximises the log posterior: every perturbation lowers it.
    const Parameter mode(iwls.results.coefs, 0.0);
    const double top = iwls.computeLogUnPosteriorDens(mode);
    for (int j = 0; j < iwls.nCoefs; ++j) {
      // The fall is of second order in the step, about half the curvature times 1e-6, so the step
      // must stay large enough for it to stand out from rounding.
      for (double h : {-1e-3, 1e-3}) {
        Parameter p = mode;
        p.coefs[j] += h;
        expect_true(iwls.computeLogUnPosteriorDens(p) < top);
      }
    }
    // logPrecDet is the log determinant of the precision factor.
    const arma::mat H = iwls.results.qFactor * iwls.results.qFactor.t();
    expect_true(std::fabs(iwls.results.logPrecDet - std::log(arma::det(H))) < 1e-9);
    expect_true(contains(errorOf([&] { iwls.startWithNewLinPred(1, 1.0, arma::vec(3)); }),
                         "one entry per observation"));
  }

  test_that("the relative change with its absolute floor decides convergence") {
    // One coefficient moves from 0.001 to 0.0011: 0.0001 / 0.0111 < 0.01.
    expect_true(std::fabs(Iwls::convergenceMeasure(arma::vec{0.001, 1000}, arma::vec{0.0011, 1000.1}) -
                          0.0001 / 0.0111) < 1e-12);
    // The first coefficient does not move, so the second decides: 0.1 / (1000.1 + 0.01). In the
    // case above the same ratio is only about 1e-4 and loses against 0.009, which shows that the
    // measure is the largest ratio and not their sum or mean.
    expect_true(std::fabs(Iwls::convergenceMeasure(arma::vec{5, 1000}, arma::vec{5, 1000.1}) -
                          0.1 / 1000.11) < 1e-9);
  }

  test_that("the null model and starts from coefficients") {
    Iwls null(ModelPar({0, 0, 0}), data, false, eps, false);
    expect_true((null.isNullModel && null.nCoefs == 1 && null.design.n_cols == 1));
    null.startWithLastLinPred(40, 1.0);
    const arma::vec atOne = null.results.coefs;
    // Moving g from 1 to 1e6 must leave the fit alone, because the null model has only an
    // intercept and no coefficient whose prior depends on g.
    null.startWithNewLinPred(40, 1e6, data.linPredStart);
    expect_true(arma::abs(null.results.coefs - atOne).max() < 1e-12);
    // The intercept of the null model is the logit of the mean response.
    const double ybar = arma::mean(data.Y);
    expect_true(std::fabs(atOne[0] - std::log(ybar / (1 - ybar))) < 1e-8);
    const Parameter p(atOne, 3.0);
    arma::vec mu(data.nObs);
    for (int i = 0; i < data.nObs; ++i) mu[i] = data.linkFunction->linkinv(atOne[0]);
    // For the null model the log posterior is the log-likelihood alone: neither the z of 3 nor a
    // prior on g enters. The comparison is exact, so the means have to be computed through the
    // same link function.
    expect_true(null.computeLogUnPosteriorDens(p) == data.distribution->loglik(mu.memptr()));

    Iwls iwls(ModelPar({1, 0, 0}), data, false, eps, false);
    // A limit of 0 runs no iteration but still turns the coefficients into a linear predictor:
    // intercept 0.7 and slope 0 give 0.7 for each observation.
    iwls.startWithNewCoefs(0, 1.0, arma::vec{0.7, 0.0});
    expect_true(arma::abs(iwls.results.linPred - 0.7).max() == 0.0);
    expect_true(contains(errorOf([&] { Iwls bad(ModelPar({1, 0}), data, false, eps, false); }),
                         "3 covariates"));
  }
}

context("Conditional z density and the integrated Laplace approximation") {
  test_that("correction cumulants") {
    double k3, k4, k6;
    correctionCumulants(FamilyType::binomial, 0.5, k3, k4, k6);
    // At mean 0.5 the variance v is 0.25. The third cumulant v (1 - 2 mu) vanishes, the fourth is
    // v (1 - 6 v) = -0.125, and the sixth is v (1 - 30 v + 120 v^2) = 0.25.
    expect_true((k3 == 0.0 && k4 == -0.125 && k6 == 0.25));
    correctionCumulants(FamilyType::poisson, 2.5, k3, k4, k6);
    // All cumulants of a Poisson variable equal its mean.
    expect_true((k3 == 2.5 && k4 == 2.5 && k6 == 2.5));
    expect_true(contains(errorOf([&] { correctionCumulants(FamilyType::gaussian, 1, k3, k4, k6); }),
                         "Higher order correction not implemented for this family."));
  }

  test_that("the correction term against explicit inverses") {
    const GlmModelData data(glmList("poisson", "log"));
    NegLogUnnormZDens density(ModelPar({2, 1, 0}), data, false, true, 40);
    // This call fits the coefficients at z = 0.5 and leaves the fit in density.iwls. Everything
    // below, the correction term included, reads that state, so the call has to come first.
    density(0.5);
    const arma::mat& L = density.iwls.results.qFactor;
    const arma::mat Hinv = arma::inv(L * L.t());
    const arma::mat& X = density.iwls.design;
    arma::vec t(X.n_cols, arma::fill::zeros);
    double S4 = 0, S6 = 0;
    for (arma::uword i = 0; i < X.n_rows; ++i) {
      const double mu = std::exp(density.iwls.results.linPred[i]);
      const arma::vec x = X.row(i).t();
      const double d = arma::as_scalar(x.t() * Hinv * x);
      // The loop builds the three sums of the correction from d, the variance of the linear
      // predictor of one observation. The third, fourth and sixth cumulants are all mu for the
      // Poisson family, so one factor serves all three sums.
      t += mu * d * x;
      S4 += mu * d * d;
      S6 += mu * d * d * d;
    }
    const double want = 5.0 / 24 * arma::as_scalar(t.t() * Hinv * t) - S4 / 8 - S6 / 48;
    expect_true(std::fabs(density.higherOrderCorrectionTerm() - want) < 1e-10);
  }

  test_that("no correction for a non-canonical link, and g numerically zero") {
    const GlmModelData data(glmList("binomial", "probit"));
    NegLogUnnormZDens plain(ModelPar({1, 1, 0}), data, false, false, 40);
    NegLogUnnormZDens corrected(ModelPar({1, 1, 0}), data, false, true, 40);
    // Asking for the correction must change nothing when the link is not canonical, so the values
    // are compared exactly and not within a tolerance.
    expect_true(plain(1.0) == corrected(1.0));
    // exp(-800) underflows to 0, and g = 0 would put a division by zero into the prior precision.
    expect_true(errorOf([&] { plain(-800.0); }) == "g numerically zero");
  }

  test_that("logIntegral: variance reset, infinite variance, one-point rule") {
    const Computation computation(computationList());
    Concave concave;
    double zMode = 0, zVar = 0;
    // The reset warns; the R-level tests check the text, here it is muted.
    Rcpp::Function options("options");
    const Rcpp::List old = options(Rcpp::Named("warn") = -1);
    logIntegral(concave, zMode, zVar, computation);
    options(old);
    // The inverse curvature of Concave is -1/2, which is no variance, and 15 is the value that
    // takes its place.
    expect_true(zVar == 15.0);

    Flat flat;
    expect_true(contains(errorOf([&] { logIntegral(flat, zMode, zVar, computation); }),
                         "logIntegral: got non-finite log integral approximation"));
    // zVar is an output argument and keeps the infinite value although the call ended in an error,
    // so a caller can still see what went wrong.
    expect_true(zVar == std::numeric_limits<double>::infinity());

    // The one-point rule is the Laplace approximation in z.
    const GlmModelData data(glmList());
    NegLogUnnormZDens density(ModelPar({1, 2, 0}), data, false, false, 40);
    CachedFunction<NegLogUnnormZDens> cached(&density);
    const double value = logIntegral(cached, zMode, zVar, computation);
    // The function values are negative log densities, so the approximation is 0.5 log(2 pi var)
    // minus the value at the mode.
    expect_true(std::fabs(value - (0.5 * std::log(2 * M_PI * zVar) - cached(zMode))) < 1e-12);
    expect_true((zVar > 0 && std::isfinite(zMode)));
  }

  test_that("the null model is not fitted") {
    const GlmModelData data(glmList());
    const Computation computation(computationList());
    GlmDiagnostics diagnostics;
    // The value is the nullModelLogMargLik element of the data list, and both counts of zero show
    // that no fit took place.
    expect_true(glmGetLogMargLik(ModelPar({0, 0, 0}), data, computation, diagnostics) == -41.5);
    expect_true((diagnostics.nZValues == 0 && diagnostics.nIwlsIterations == 0));
    const double value = glmGetLogMargLik(ModelPar({2, 1, 0}), data, computation, diagnostics);
    expect_true(std::isfinite(value));
    // The search for the mode needs several z values, and each of them costs at least one IWLS
    // iteration, so the second count cannot be the smaller one.
    expect_true((diagnostics.nZValues > 5 && diagnostics.nIwlsIterations >= diagnostics.nZValues));
  }

  test_that("a cheap value below the floor stands for the full one") {
    const GlmModelData data(glmList());
    const Computation computation(computationList(false, true));
    const ModelPar model({2, 1, 0});
    GlmDiagnostics plain, low, high, all;
    // This call has no floor and gives the reference value. Later results are compared with it by
    // ==, because a run that is not screened must carry out the very same arithmetic.
    const double full = glmGetLogMargLik(model, data, computation, plain);
    expect_true(!plain.screened);
    // Minus infinity is the full computation, to the last bit.
    const double same = glmGetLogMargLik(model, data, computation, low, -INFINITY);
    expect_true((same == full && !low.screened && low.nZValues == plain.nZValues));
    // Plus infinity keeps the value of the first Newton iterate: one fit,
    // within a few log units of the full value here.
    const double cheap = glmGetLogMargLik(model, data, computation, all, INFINITY);
    expect_true((all.screened && all.nZValues == 1 && std::fabs(cheap - full) < 3.0));
    expect_true((all.zVar > 0 && std::isfinite(all.zMode)));
    // A floor below every iterate's cheap value leaves the full computation.
    const double kept =
        glmGetLogMargLik(model, data, computation, high, std::min(cheap, full) - 50.0);
    expect_true((kept == full && !high.screened));
    // The null model keeps its stored value.
    GlmDiagnostics null;
    expect_true((glmGetLogMargLik(ModelPar({0, 0, 0}), data, computation, null, INFINITY) ==
                     -41.5 &&
                 !null.screened));
  }

  test_that("a model's trace gives what screening keeps under every floor") {
    const GlmModelData data(glmList());
    const Computation computation(computationList(false, true));
    const GlmEvaluator evaluator(data, computation);
    // Comparing bytes is stricter than ==, which takes 0 and -0 as equal. NaN needs the second
    // condition, since two NaN values may differ in their bits and still mean the same.
    const auto same = [](double a, double b) {
      return std::memcmp(&a, &b, sizeof a) == 0 || (std::isnan(a) && std::isnan(b));
    };
    // All comparisons go into one flag, so the test reports a single expectation for what would
    // otherwise be hundreds.
    bool right = true;
    std::size_t mostPoints = 0;
    for (const ModelPar& model : {ModelPar({2, 1, 0}), ModelPar({1, 0, 1}),
                                  ModelPar({4, 4, 1}), ModelPar({0, 2, 0}),
                                  ModelPar({0, 0, 0})}) {
      ScreenTrace trace;
      double traced[5], full[5];
      const double value = evaluator.tracedLogMargLik(model, traced, trace);
      const double fullValue = evaluator.logMargLik(model, full);
      right = right && same(value, fullValue) && std::equal(full, full + 5, traced,
                                                             [&](double a, double b) {
                                                               return same(a, b);
                                                             });
      mostPoints = std::max(mostPoints, trace.cheap.size());
      std::vector<double> floors = {-INFINITY, INFINITY, fullValue - 1, fullValue + 1};
      for (double c : trace.cheap) {
        // Each cheap value is used as a floor together with its two neighbouring doubles. A change
        // from a strict to a non-strict comparison in either code path then shows up as a
        // difference.
        floors.insert(floors.end(), {c, std::nextafter(c, INFINITY), std::nextafter(c, -INFINITY)});
      }
      for (double floor : floors) {
        double fromTrace[5], screened[5];
        // The trace answers from what was recorded in one full run, while the line below runs the
        // screened computation for the same floor. The two have to agree in the value and in the
        // five extra results.
        const double a = trace.under(floor, fromTrace);
        const double b = evaluator.screenedLogMargLik(model, screened, floor);
        right = right && same(a, b);
        for (int k = 0; k < 5; ++k) right = right && same(fromTrace[k], screened[k]);
      }
    }
    expect_true(right);
    // Guards against an empty test: at least one model must have recorded three or more cheap
    // values, otherwise the floors above would hardly differ from the two infinities.
    expect_true(mostPoints >= 3);
  }

  test_that("a model read at its included covariates alone has the bits of the whole") {
    const auto same = [](double a, double b) {
      return std::memcmp(&a, &b, sizeof a) == 0 || (std::isnan(a) && std::isnan(b));
    };
    for (const char* family : {"binomial", "poisson"}) {
      const GlmModelData data(glmList(family, family[0] == 'b' ? "logit" : "log"));
      const Computation computation(computationList(false, true));
      const GlmEvaluator evaluator(data, computation);
      bool right = true;
      int nModels = 0;
      // Every model of the grid (the third covariate is 0/1).
      for (int a = 0; a <= 4; ++a) {
        for (int b = 0; b <= 4; ++b) {
          for (int c = 0; c <= 1; ++c) {
            const ModelPar model({static_cast<double>(a), static_cast<double>(b),
                                  static_cast<double>(c)});
            // Positions are 0-based and come out increasing, the order that logMargLikOf demands,
            // as the refusals at the end of this test show. The null model gives an empty list.
            std::vector<int> nonZero;
            for (int j = 0; j < 3; ++j) {
              if (model.config[j] != 0) nonZero.push_back(j);
            }
            double whole[5], sparse[5];
            const double x = evaluator.logMargLik(model, whole);
            const double y = evaluator.logMargLikOf(model, nonZero, sparse);
            right = right && same(x, y);
            for (int k = 0; k < 5; ++k) right = right && same(whole[k], sparse[k]);
            ++nModels;
          }
        }
      }
      expect_true(right);
      // Five degrees for each of two covariates and two for the third: 5 * 5 * 2 = 50. The count
      // makes sure that no part of the grid was skipped.
      expect_true(nModels == 50);
    }
    // Positions that are not increasing positions of covariates, and
    // entries the whole configuration's check refuses, are refused.
    const GlmModelData data(glmList());
    const Computation computation(computationList());
    const GlmEvaluator evaluator(data, computation);
    double extras[5];
    const ModelPar model({2, 0, 1});
    // The three lists hold a position past the last covariate, positions in falling order, and a
    // negative position.
    for (const std::vector<int>& bad : {std::vector<int>{0, 3}, std::vector<int>{2, 0},
                                        std::vector<int>{-1}}) {
      expect_true(contains(errorOf([&] { evaluator.logMargLikOf(model, bad, extras); }),
                           "included covariates"));
    }
    const ModelPar negative({-1, 0, 1});
    // The inner call supplies the expected text: reading only the included covariates has to
    // report a negative degree with the message of the check on the whole configuration.
    expect_true(contains(
        errorOf([&] { evaluator.logMargLikOf(negative, {0, 2}, extras); }),
        errorOf([&] { evaluator.logMargLik(negative, extras); })));
    expect_true(contains(errorOf([&] { evaluator.logMargLik(negative, extras); }),
                         "degrees of freedom"));
  }

  test_that("a range that learns its reference while it runs is the screened range") {
    const GlmModelData data(glmList());
    const Computation computation(computationList(false, true));
    const GlmEvaluator evaluator(data, computation);
    // The search space wants one flag per covariate, while the data keep the 0-based positions of
    // the continuous ones, so the list is turned into flags.
    std::vector<bool> flags(data.nCovs, false);
    for (int j : data.continuousCovs) flags[j] = true;
    const SearchSpace space{data.nCovs, data.degrees, data.nDegrees,
                            flags,      data.continuousCovs, data.nContinuousCovs};
    const ModelPrior prior(space.nCovs, space.nDegrees - 1, space.nDegrees - 2,
                           space.continuous, "dependent");
    const std::uint64_t size = streamSpaceSize(space);
    // A reference that screens about half of the models.
    const StreamResult plain = streamSearch(space, prior, evaluator, 0, size, size);
    std::vector<double> post;
    for (const StreamModel& m : plain.best) post.push_back(m.logMargLik + m.logPrior);
    std::sort(post.begin(), post.end());
    const double margin = 1.0;
    // Screening compares a model with the reference less the margin. Adding the margin to the
    // median puts that floor on the median itself, so about half of the models fall under it.
    const double reference = post[post.size() / 2] + margin;
    const auto sameResult = [](const StreamResult& a, const StreamResult& b) {
      // The sizes are compared first, and the loops below run only while ok holds. This keeps the
      // indexing of b and the memcmp calls inside the bounds of both results.
      bool ok = a.best.size() == b.best.size() && a.nEvaluated == b.nEvaluated &&
                a.nBad == b.nBad && a.normaliser.value() == b.normaliser.value() &&
                a.mass.size() == b.mass.size();
      for (std::size_t i = 0; ok && i < a.best.size(); ++i) {
        ok = a.best[i].index == b.best[i].index &&
             std::memcmp(&a.best[i].logMargLik, &b.best[i].logMargLik, sizeof(double)) == 0 &&
             a.best[i].extras.size() == b.best[i].extras.size() &&
             std::memcmp(a.best[i].extras.data(), b.best[i].extras.data(),
                         a.best[i].extras.size() * sizeof(double)) == 0;
      }
      for (std::size_t c = 0; ok && c < a.mass.size(); ++c) {
        ok = a.mass[c].value() == b.mass[c].value();
      }
      return ok;
    };
    bool right = true;
    int nScreened = 0;
    // The whole space and an inner piece of it are searched, each once with all models kept and
    // once with only five. A late reference must not change the outcome when the range starts
    // elsewhere or when models are dropped.
    for (const std::pair<std::uint64_t, std::uint64_t>& range :
         {std::make_pair(std::uint64_t(0), size), std::make_pair(std::uint64_t(3), std::uint64_t(41))}) {
      for (std::size_t keep : {std::size_t(size), std::size_t(5)}) {
        const StreamResult screened = streamSearch(space, prior, evaluator, range.first,
                                                   range.second, keep,
                                                   ScreenRule{reference, margin});
        // A value of 1 in the fifth extra result marks a screened model. The sum is checked at the
        // end, since the comparison would prove little if hardly any model had been screened.
        for (const StreamModel& m : screened.best) nScreened += m.extras[4] == 1.0;
        // Known at once, after a few models, after the range (then waited
        // for).
        for (int known : {0, 1, 7, 60}) {
          int calls = 0;
          // The source refuses the first `known` calls and then delivers. The counter is captured
          // by reference and belongs to one run, so each run starts counting afresh.
          const ReferenceSource source = [&](double& r) {
            if (++calls <= known) return false;
            r = reference;
            return true;
          };
          // The last argument is the longest wait in seconds once the range is done. Models
          // evaluated before the reference came must end up exactly as if it had been known from
          // the start.
          const StreamResult late = streamSearchDeferred(space, prior, evaluator, range.first,
                                                         range.second, keep, margin, source, 5.0);
          right = right && sameResult(late, screened);
        }
      }
    }
    expect_true(right);
    expect_true(nScreened > 5);
    // A reference that is not a number screens nothing.
    const ReferenceSource none = [](double& r) {
      // A comparison with NaN is false, so no model can fall under such a floor, and the result
      // has to equal the unscreened one.
      r = std::numeric_limits<double>::quiet_NaN();
      return true;
    };
    expect_true(sameResult(streamSearchDeferred(space, prior, evaluator, 0, size, size, margin,
                                                none, 5.0),
                           plain));
    // One that never comes is an error once the wait is over.
    const ReferenceSource never = [](double&) { return false; };
    expect_true(contains(errorOf([&] {
      // Two models and a wait of 0.01 seconds keep this case short, as the error is raised only
      // when the wait has run out.
      streamSearchDeferred(space, prior, evaluator, 0, 2, 2, margin, never, 0.01);
    }), "did not arrive within 0.01 seconds"));
  }

  test_that("the screening options are optional and checked") {
    const Computation plain(computationList());
    // Without the two elements the margin is infinite and the reference NaN, and either of them is
    // enough to leave all models unscreened.
    expect_true((std::isinf(plain.screenMargin) && std::isnan(plain.screenReference)));
    const Computation set(rEval(
        "list(verbose = FALSE, debug = FALSE, nGaussHermite = 1L, gaussHermite = list(nodes = 0, "
        "weights = sqrt(pi)), useOpenMP = FALSE, higherOrderCorrection = FALSE, "
        "screenMargin = 20, screenReference = -10)"));
    expect_true((set.screenMargin == 20.0 && set.screenReference == -10.0));
    // A margin of 0 is refused, and so is the string '20' in the next case. It is not converted to
    // a number, unlike the results of R functions tested further up.
    expect_true(contains(errorOf([&] {
      Computation bad(rEval(
          "list(verbose = FALSE, debug = FALSE, nGaussHermite = 1L, gaussHermite = list(nodes = "
          "0, weights = sqrt(pi)), useOpenMP = FALSE, higherOrderCorrection = FALSE, "
          "screenMargin = 0)"));
    }), "screenMargin"));
    expect_true(contains(errorOf([&] {
      Computation bad(rEval(
          "list(verbose = FALSE, debug = FALSE, nGaussHermite = 1L, gaussHermite = list(nodes = "
          "0, weights = sqrt(pi)), useOpenMP = FALSE, higherOrderCorrection = FALSE, "
          "screenMargin = '20')"));
    }), "screenMargin"));
  }
}

context("Newton steps in z") {
  struct Case {
    std::string family, link;
    double tolerance;  // of the analytic first derivative, relative
  };
  // For non-canonical links the tangent of the mode solves with the
  // observed information by refinement, to a slightly lower precision.
  const std::vector<Case> cases = {{"binomial", "logit", 1e-6},
                                   {"poisson", "log", 1e-6},
                                   {"gaussian", "identity", 1e-6},
                                   {"binomial", "probit", 1e-5},
                                   {"binomial", "cloglog", 1e-5}};
  // The models cover linear terms alone, one spline next to a linear term, and two splines, so
  // every block of the prior precision takes part in the derivatives.
  const std::vector<ModelPar> models = {ModelPar({1, 1, 1}), ModelPar({3, 0, 1}),
                                        ModelPar({2, 2, 0})};

  test_that("the analytic first derivative of the z density matches Ridders' numerical one") {
    for (const Case& c : cases) {
      const GlmModelData data(glmList(c.family, c.link));
      for (const ModelPar& model : models) {
        for (double z : {0.5, 2.0, 4.5}) {
          // A new object for each z keeps an earlier fit from serving as the start of this one, so
          // the result does not depend on the order of the loop.
          NegLogUnnormZDens density(model, data, false, false, 40);
          double f, f0, d1, d2;
          expect_true(density.valueAndDerivatives(z, f, f0, d1, d2));
          // With the higher-order correction switched off the two returned values have to be
          // identical.
          expect_true(f == f0);
          // The numerical derivative gets an object of its own, because its many evaluations leave
          // their last fit behind and would otherwise disturb the object under test.
          NegLogUnnormZDens fresh(model, data, false, false, 40);
          const AccurateNumericDerivative<NegLogUnnormZDens> first(
              &fresh, 0.1, 10, 1.4, 1.7976931348623157e308, 2.0);
          const double want = first(z);
          // The 1 added to the size of the derivative turns the relative bound into an absolute
          // one near a stationary point, where the derivative is close to 0.
          const bool ok = std::fabs(d1 - want) <= c.tolerance * (1.0 + std::fabs(want));
          if (!ok) {
            Rcpp::Rcerr << c.family << "/" << c.link << " " << model.print() << " z=" << z
                        << ": " << d1 << " vs " << want << "\n";
          }
          expect_true(ok);
          // The curvature of the fixed-weight model is positive here.
          expect_true(d2 > 0.0);
        }
      }
    }
  }

  test_that("Newton and Brent find the same mode and log integral, with far fewer z values") {
    // A 20-point rule is used so that the integral depends only weakly on where exactly the nodes
    // are centred. The same comparison runs with and without the higher-order correction.
    const Computation computation(
        computationList(false, false, "quillmoor::gauss_hermite(20)"));
    const Computation corrected(
        computationList(false, true, "quillmoor::gauss_hermite(20)"));
    for (const Case& c : cases) {
      const GlmModelData data(glmList(c.family, c.link));
      for (const ModelPar& model : models) {
        for (const Computation* comp : {&computation, &corrected}) {
          NegLogUnnormZDens a(model, data, false, comp->higherOrderCorrection, 40);
          CachedFunction<NegLogUnnormZDens> ca(&a);
          double mode1 = 0, var1 = 0, mode2 = 0, var2 = 0;
          // integrateZDensity finds the mode by Newton steps, while logIntegral below searches
          // with Brent's method. Each has its own density and cache, so neither profits from the
          // evaluations of the other.
          const double newton = integrateZDensity(a, ca, mode1, var1, *comp);
          NegLogUnnormZDens b(model, data, false, comp->higherOrderCorrection, 40);
          CachedFunction<NegLogUnnormZDens> cb(&b);
          const double brent = logIntegral(cb, mode2, var2, *comp);
          // The two modes may differ by 5 percent of a standard deviation and the variances by 1
          // percent, yet the integrals must agree to 1e-5. With 20 nodes in the rule, the limit of
          // 30 cached values leaves about ten for the search of the mode.
          const bool ok = std::fabs(newton - brent) < 1e-5 &&
                          std::fabs(mode1 - mode2) < 0.05 * std::sqrt(var2) &&
                          std::fabs(var1 / var2 - 1.0) < 0.01 && ca.cache.args.size() <= 30;
          if (!ok) {
            Rcpp::Rcerr << c.family << "/" << c.link << " " << model.print() << ": " << newton
                        << " vs " << brent << ", mode " << mode1 << " vs " << mode2 << ", var "
                        << var1 << " vs " << var2 << ", " << ca.cache.args.size() << " vs "
                        << cb.cache.args.size() << " z values\n";
          }
          expect_true(ok);
        }
      }
    }
  }

  test_that("the Newton decrement is twice the rise of a step near the mode, and stops a fit at the converged value") {
    for (const Case& c : cases) {
      const GlmModelData data(glmList(c.family, c.link));
      for (const ModelPar& model : models) {
        for (double z : {0.5, 2.0, 4.5}) {
          // The converged mode at a neighbouring z as the start.
          NegLogUnnormZDens near(model, data, false, false, 40);
          near(z + 0.2);
          // A copy, not a reference into the object. nextStart in the fits below holds the address
          // of this vector, so it must outlive them and must not change between them.
          const arma::vec start = near.iwls.results.coefs;
          NegLogUnnormZDens tight(model, data, false, false, 40);
          tight.nextStart = &start;
          // The fully converged value at z, against which the runs that stop early are measured.
          const double want = tight(z);
          const unsigned long tightIterations = tight.totalIwlsIterations;

          // One step: the log posterior rises by half the decrement, up to
          // terms of higher order in the step (and, for the non-canonical
          // links, the gap between the expected information of the step
          // and the observed one).
          NegLogUnnormZDens one(model, data, false, false, 40);
          // A tolerance this large is met by the first step, so the fit stops after exactly one
          // iteration, as the count below confirms.
          one.iwls.decrementTolerance = 1e300;
          one.nextStart = &start;
          one(z);
          expect_true(one.totalIwlsIterations == 1u);
          // Both terms use the same z, so the difference is the gain from the step in the
          // coefficients alone.
          const double rise =
              one.iwls.computeLogUnPosteriorDens(Parameter(one.iwls.results.coefs, z)) -
              one.iwls.computeLogUnPosteriorDens(Parameter(one.iwls.lastStartCoefs, z));
          const double half = 0.5 * one.iwls.lastDecrement;
          expect_true(half > 0.0);
          // Named separately because the canonical flag is false for the Gaussian family with
          // identity link, although its log posterior is quadratic and one step reaches the mode.
          const bool newton = data.canonicalLink || c.family == "gaussian";
          // For Newton steps the rise may differ by 2 percent from half the decrement, for the
          // other links by 25 percent. The added 1e-12 covers a start so close to the mode that
          // both numbers are mere rounding.
          expect_true(std::fabs(rise - half) <= (newton ? 0.02 : 0.25) * half + 1e-12);

          // Stopped by the decrement, the value is that of the converged fit
          // up to the first-order change of the log determinant, of the
          // order of the square root of the decrement.
          for (double tolerance : {1e-6, 1e-10}) {
            NegLogUnnormZDens early(model, data, false, false, 40);
            early.iwls.decrementTolerance = tolerance;
            early.nextStart = &start;
            const double value = early(z);
            expect_true(early.lastConverged);
            expect_true(early.totalIwlsIterations <= tightIterations);
            // The decrement is quadratic in the step while the log determinant changes linearly
            // with it, hence the square root. The bounds are 5e-4 for 1e-6 and 5e-6 for 1e-10.
            const bool ok = std::fabs(value - want) <= 0.5 * std::sqrt(tolerance);
            if (!ok) {
              Rcpp::Rcerr << c.family << "/" << c.link << " " << model.print() << " z=" << z
                          << " tolerance " << tolerance << ": " << value << " vs " << want
                          << "\n";
            }
            expect_true(ok);
          }
        }
      }
    }
  }

  test_that("the gradient of the log determinant from the leverages matches central differences") {
    for (const Case& c : cases) {
      const GlmModelData data(glmList(c.family, c.link));
      for (const ModelPar& model : models) {
        const double z = 2.0, g = std::exp(z);
        NegLogUnnormZDens density(model, data, false, true, 40);
        density.observedInformation = true;
        // Fits the coefficients at z. The mode copied below and the terms computed after it belong
        // to this fit, so the order of these lines matters.
        density(z);
        const arma::vec mode = density.iwls.results.coefs;
        double gap = 0.0, term = 0.0;
        // Called for its side effect: it fills logDetGradient, which the rest of the test
        // examines. The gap and the term it returns are not used here.
        density.observedLaplaceTerms(z, gap, term);
        expect_true(density.logDetGradient.n_elem == mode.n_elem);
        // The precision whose log determinant the value takes: the
        // expected information at the coefficients less its gap to the
        // observed one at the mode (no gap for the canonical links), i.e.
        // H(beta) - H(mode) + X' diag(-l2(mode)) X + P.
        const Iwls& fit = density.iwls;
        arma::mat prior = fit.unscaledPriorPrec;
        // Only the linear block is scaled by 1 / g. The entries for the intercept and the spline
        // coefficients do not depend on g and stay as they are.
        if (fit.nLin > 0) prior.submat(1, 1, fit.nLin, fit.nLin) /= g;
        arma::vec minusL2(fit.nObs);
        for (unsigned int i = 0; i < fit.nObs; ++i) {
          // The fit stores the square root of the inverse dispersion, so it is squared to give the
          // factor that logLikDerivatives expects.
          const double a = fit.invSqrtDispersions[i] * fit.invSqrtDispersions[i];
          double l2 = 0.0, l3 = 0.0, l4 = 0.0;
          logLikDerivatives(data.familyType, data.linkType, data.distribution->y[i], a,
                            fit.results.linPred[i], l2, l3, l4);
          minusL2[i] = -l2;
        }
        const arma::mat observedAtMode =
            prior + fit.design.t() * (fit.design.each_col() % minusL2);
        NegLogUnnormZDens probe(model, data, false, false, 40);
        auto expected = [&](const arma::vec& coefs) {
          // A limit of one iteration from given coefficients leaves the factor of the precision
          // built at exactly these coefficients, which is what the differences below need. Only
          // the lower triangle is taken, since that is where the factor lives.
          probe.iwls.startFromCoefs(1, g, coefs);
          const arma::mat L = arma::trimatl(probe.iwls.results.qFactor);
          return arma::mat(L * L.t());
        };
        const arma::mat expectedAtMode = expected(mode);
        const double h = 1e-4;
        for (arma::uword j = 0; j < mode.n_elem; ++j) {
          arma::vec plus = mode, minus = mode;
          plus[j] += h;
          minus[j] -= h;
          // Subtracting the matrix at the mode and adding the observed one leaves just the change
          // of the expected information with the coefficients. symmatl copies one triangle to the
          // other, because log_det_sympd needs an exactly symmetric matrix and rounding can spoil
          // the symmetry.
          const double up = arma::log_det_sympd(
              arma::symmatl(arma::mat(expected(plus) - expectedAtMode + observedAtMode)));
          const double down = arma::log_det_sympd(
              arma::symmatl(arma::mat(expected(minus) - expectedAtMode + observedAtMode)));
          // The central difference has an error of order h^2, about 1e-8 for h = 1e-4, far below
          // the bound of 1e-5 used for the comparison.
          const double want = (up - down) / (2.0 * h);
          const double got = density.logDetGradient[j];
          const bool ok = std::fabs(got - want) <= 1e-5 * (1.0 + std::fabs(want));
          if (!ok) {
            Rcpp::Rcerr << c.family << "/" << c.link << " " << model.print() << " coefficient "
                        << j << ": " << got << " vs " << want << "\n";
          }
          expect_true(ok);
        }
      }
    }
  }

  test_that("a model that cannot be evaluated stays NaN") {
    // The third covariate repeated: the precision is singular at every z.
    const GlmModelData data(glmList("binomial", "logit", "d$X[, 2] <- d$X[, 1]"));
    const Computation computation(computationList());
    Rcpp::Function options("options");
    const Rcpp::List old = options(Rcpp::Named("warn") = -1);
    // Both linear columns of the model are the same, so their cross-product has no inverse. The
    // failure must come back as a NaN value and not as an exception, because a search over many
    // models has to carry on after it. The warnings are muted around the call.
    const double value = glmGetLogMargLik(ModelPar({1, 1, 0}), data, computation);
    options(old);
    expect_true(std::isnan(value));
  }
}

namespace {

// The log-likelihood of one observation in the linear predictor, written
// out from the family and the inverse link (the quantity whose derivatives
// logLikDerivatives gives).
double oneLogLik(FamilyType family, LinkType link, double y, double a, double eta) {
  // The means are computed without the clamps of the link classes, so the function suits only
  // moderate predictors. Additive terms that depend on y alone are left out, since they vanish
  // from all derivatives. The probit mean is written with erfc, which stays accurate in the lower
  // tail.
  double mu = 0.0;
  switch (link) {
    case LinkType::logit: mu = 1.0 / (1.0 + std::exp(-eta)); break;
    case LinkType::probit: mu = 0.5 * std::erfc(-eta / std::sqrt(2.0)); break;
    case LinkType::cloglog: mu = 1.0 - std::exp(-std::exp(eta)); break;
    case LinkType::log: mu = std::exp(eta); break;
    case LinkType::identity: mu = eta; break;
    case LinkType::inverse: mu = 1.0 / eta; break;
  }
  switch (family) {
    case FamilyType::binomial:
      // log1p(-mu) keeps log(1 - mu) accurate when mu is tiny. The factor a is the weight over the
      // dispersion and multiplies the value for each family.
      return a * (y * std::log(mu) + (1.0 - y) * std::log1p(-mu));
    case FamilyType::poisson:
      return a * (y * std::log(mu) - mu);
    case FamilyType::gaussian:
      return -0.5 * a * (y - mu) * (y - mu);
  }
  // Reached only for a value outside the listed families, as each case above returns.
  return R_NaN;
}

}  // namespace

context("Derivatives of the log-likelihood in the linear predictor") {
  test_that("every family and link against central differences") {
    struct Case {
      FamilyType family;
      LinkType link;
      double y, eta;
    };
    // Responses of 0 and 1 test the two halves of the binomial likelihood alone, fractions test
    // them together. The predictors are chosen so that the mean is valid: negative for the
    // binomial with log link, positive for the Poisson with identity or inverse link.
    const std::vector<Case> cases = {
        {FamilyType::binomial, LinkType::logit, 1.0, 0.7},
        {FamilyType::binomial, LinkType::logit, 0.3, -1.2},
        {FamilyType::binomial, LinkType::probit, 1.0, 0.4},
        {FamilyType::binomial, LinkType::probit, 0.0, 1.9},
        {FamilyType::binomial, LinkType::probit, 0.25, -2.5},
        {FamilyType::binomial, LinkType::cloglog, 1.0, 0.6},
        {FamilyType::binomial, LinkType::cloglog, 0.0, -1.5},
        {FamilyType::binomial, LinkType::cloglog, 0.6, 0.1},
        {FamilyType::binomial, LinkType::log, 1.0, -0.8},
        {FamilyType::binomial, LinkType::log, 0.0, -2.0},
        {FamilyType::poisson, LinkType::log, 4.0, 1.1},
        {FamilyType::poisson, LinkType::identity, 3.0, 2.5},
        {FamilyType::poisson, LinkType::identity, 0.0, 0.8},
        {FamilyType::poisson, LinkType::inverse, 2.0, 0.7},
        {FamilyType::gaussian, LinkType::identity, 1.5, 0.2},
        {FamilyType::gaussian, LinkType::log, 2.0, 0.3},
        {FamilyType::gaussian, LinkType::inverse, 0.5, 1.4},
    };
    // Differs from 1 so that a derivative without this factor would be noticed.
    const double a = 1.7;
    // A compromise: the fourth difference is divided by h^4 = 1.6e-11, so a much smaller step
    // would drown it in rounding error, and a much larger one would add truncation error.
    const double h = 0.002;
    for (const Case& c : cases) {
      double f[5];
      // f[2] is the value at eta itself, and f[0] and f[4] lie two steps to either side. The usual
      // central formulas for the second, third and fourth derivative follow.
      for (int k = -2; k <= 2; ++k) f[k + 2] = oneLogLik(c.family, c.link, c.y, a, c.eta + k * h);
      const double d2 = (f[3] - 2.0 * f[2] + f[1]) / (h * h);
      const double d3 = (f[4] - 2.0 * f[3] + 2.0 * f[1] - f[0]) / (2.0 * h * h * h);
      const double d4 = (f[4] - 4.0 * f[3] + 6.0 * f[2] - 4.0 * f[1] + f[0]) / (h * h * h * h);
      double l2 = 0.0, l3 = 0.0, l4 = 0.0;
      logLikDerivatives(c.family, c.link, c.y, a, c.eta, l2, l3, l4);
      // The bound for the fourth derivative is twice as wide, because its difference formula
      // suffers most from rounding.
      const bool ok = std::fabs(l2 - d2) < 1e-3 * (1.0 + std::fabs(d2)) &&
                      std::fabs(l3 - d3) < 1e-3 * (1.0 + std::fabs(d3)) &&
                      std::fabs(l4 - d4) < 2e-3 * (1.0 + std::fabs(d4));
      if (!ok) {
        Rcpp::Rcerr << static_cast<int>(c.family) << "/" << static_cast<int>(c.link) << " y "
                    << c.y << " eta " << c.eta << ": " << l2 << " " << l3 << " " << l4
                    << " vs " << d2 << " " << d3 << " " << d4 << "\n";
      }
      expect_true(ok);
    }
  }

  test_that("a clamped link has no curvature") {
    double l2 = 1.0, l3 = 1.0, l4 = 1.0;
    // An eta of 9 lies beyond the probit threshold of about 8.126, and -40 below is past the logit
    // clamp. The mean is constant there, so the derivatives must be exactly 0. Starting the
    // outputs at 1 shows that this call writes them.
    logLikDerivatives(FamilyType::binomial, LinkType::probit, 1.0, 1.0, 9.0, l2, l3, l4);
    const bool probitFlat = l2 == 0.0 && l3 == 0.0 && l4 == 0.0;
    expect_true(probitFlat);
    logLikDerivatives(FamilyType::binomial, LinkType::logit, 0.0, 1.0, -40.0, l2, l3, l4);
    const bool logitFlat = l2 == 0.0 && l3 == 0.0 && l4 == 0.0;
    expect_true(logitFlat);
  }
}

context("Closed-form z profile of the quadratic log-likelihood") {
  test_that("the eigenvalue sums match dense determinants and solves at every z") {
    // A random positive definite M (intercept, three linear, two spline
    // coefficients) and K on the linear block; H(z0) = M + exp(-z0) K.
    struct Case {
      int nLin, p;
      double z0;
      unsigned seed;
    };
    const std::vector<Case> cases = {{1, 2, 0.0, 3u}, {3, 6, 2.5, 7u}, {4, 5, -1.0, 11u}};
    for (const Case& cs : cases) {
      arma::arma_rng::set_seed(cs.seed);
      const arma::mat B = arma::randn(cs.p + 4, cs.p);
      // B' B plus a small multiple of the identity is positive definite for any random draw, so
      // the Cholesky factors below exist.
      const arma::mat M = B.t() * B + 0.3 * arma::eye(cs.p, cs.p);
      const arma::mat C = arma::randn(cs.nLin + 2, cs.nLin);
      const arma::mat A = C.t() * C + 0.1 * arma::eye(cs.nLin, cs.nLin);
      arma::mat K(cs.p, cs.p, arma::fill::zeros);
      // The prior part that depends on z touches only rows and columns 1 to nLin. The intercept at
      // 0 and any spline coefficients after the linear block are free of it.
      K.submat(1, 1, cs.nLin, cs.nLin) = A;
      const arma::vec beta0 = arma::randn(cs.p);
      const arma::mat H0 = M + std::exp(-cs.z0) * K;
      const arma::mat L0 = arma::chol(H0, "lower");
      const arma::mat linChol = arma::chol(A, "lower");
      const GaussianZProfile profile(L0, beta0, cs.z0, linChol);
      // For a quadratic log-likelihood the vector H(z) beta(z) is the same at every z, so b
      // computed at z0 gives the mode at any other z by solving with H(z).
      const arma::vec b = H0 * beta0;
      auto dense = [&](double z) {
        const arma::mat H = M + std::exp(-z) * K;
        double logDet = 0.0, sign = 0.0;
        arma::log_det(logDet, sign, H);
        // Half the log determinant of H(z) and the quadratic term come from integrating out the
        // coefficients. The term in z comes from the prior, whose precision exp(-z) A has log
        // determinant log det A - nLin z.
        return 0.5 * logDet - 0.5 * arma::dot(b, arma::solve(H, b)) + 0.5 * cs.nLin * z;
      };
      const std::vector<double> zs = {-4.0, -1.0, 0.0, 1.5, 3.0, 8.0, 20.0};
      // The profile is defined only up to a constant in z. The difference at the first point fixes
      // that constant, and the other points must show the same one.
      const double offset = profile.value(zs[0]) - dense(zs[0]);
      double worst = 0.0;
      for (double z : zs) worst = std::max(worst, std::fabs(profile.value(z) - dense(z) - offset));
      expect_true(worst < 1e-9);
      // The derivatives against central differences of the dense value.
      double worstD = 0.0;
      for (double z : zs) {
        const double h = 1e-3;
        const double n1 = (dense(z + h) - dense(z - h)) / (2.0 * h);
        const double n2 = (dense(z + h) - 2.0 * dense(z) + dense(z - h)) / (h * h);
        double d1 = 0.0, d2 = 0.0;
        profile.derivatives(z, d1, d2);
        // The derivatives need no offset, since the constant drops out. Their bound is wider than
        // that of the values because the reference is itself a difference quotient.
        worstD = std::max(worstD, std::max(std::fabs(d1 - n1), std::fabs(d2 - n2)));
      }
      expect_true(worstD < 1e-4);
      expect_true(profile.lambda.n_elem == static_cast<arma::uword>(cs.nLin));
    }
  }

  test_that("a prior precision that is not positive definite is a domain error") {
    // H(z0) = exp(-z0) K alone: M = 0 is singular.
    arma::mat K(2, 2, arma::fill::zeros);
    K(1, 1) = 2.0;
    arma::mat H0 = K;
    H0(0, 0) = 1e-300;
    // The tiny entry for the intercept exists only so that the Cholesky factor can be formed. In
    // the linear entry it is lost next to 2, so the whole precision there is the prior's and the
    // likelihood adds nothing.
    const arma::mat L0 = arma::chol(H0 + 1e-300 * arma::eye(2, 2), "lower");
    const arma::mat linChol(1, 1, arma::fill::value(std::sqrt(2.0)));
    bool threw = false;
    try {
      // The object is a discarded temporary: the constructor itself has to detect the case, before
      // any value can be asked for.
      GaussianZProfile(L0, arma::vec{0.1, 0.2}, 0.0, linChol);
    } catch (const std::domain_error&) {
      threw = true;
    }
    expect_true(threw);
  }
}

context("Product Gauss-Hermite rule over the coefficients") {
  // E[u^a] for a standard normal u: (a - 1)!! for even a, 0 for odd.
  auto normalMoment = [](int a) {
    if (a % 2 == 1) return 0.0;
    double m = 1.0;
    // For a = 6 the product is 5 * 3 = 15. For a = 0 the loop does not run and the moment is 1.
    for (int k = a - 1; k > 1; k -= 2) m *= k;
    return m;
  };

  test_that("the one-dimensional rule integrates polynomials of degree below 2m exactly") {
    for (int m : {1, 2, 3, 4, 5, 7}) {
      arma::vec x, w;
      normalGaussHermite(m, x, w);
      expect_true(static_cast<int>(x.n_elem) == m);
      for (int a = 0; a < 2 * m; ++a) {
        double sum = 0.0, scale = 0.0;
        for (int k = 0; k < m; ++k) {
          sum += w[k] * std::pow(x[k], a);
          scale += std::fabs(w[k] * std::pow(x[k], a));
        }
        // Odd moments are 0 only through the cancellation of large terms, so the error is measured
        // against the sum of their absolute values. The added 1e-15 serves the one-point rule,
        // whose terms and scale are all 0 for odd powers.
        expect_true(std::fabs(sum - normalMoment(a)) <= 1e-13 * scale + 1e-15);
      }
      // Degree 2m is not integrated exactly: the rule is of that degree.
      double sum = 0.0;
      for (int k = 0; k < m; ++k) sum += w[k] * std::pow(x[k], 2 * m);
      // For m = 2 the nodes are -1 and 1 with weights 1/2, so the rule gives 1 for the fourth
      // power while the true moment is 3.
      expect_true(std::fabs(sum - normalMoment(2 * m)) > 1e-6);
    }
  }

  test_that("the product rule integrates a normal density times a polynomial exactly") {
    // Every monomial u1^a u2^b u3^c with exponents below 2m, against the
    // closed form; then exp(t'u), whose mean exp(|t|^2 / 2) the rule
    // approaches.
    for (int m : {2, 3, 5}) {
      const ProductNormalRule rule(3, m);
      // Each column of nodes is one point and each row one coefficient, so three coefficients with
      // m points each give m^3 columns.
      expect_true(rule.nodes.n_cols == static_cast<arma::uword>(m * m * m));
      expect_true(std::fabs(arma::accu(rule.weights) - 1.0) < 1e-13);
      for (int a = 0; a < 2 * m; ++a) {
        for (int b = 0; b < 2 * m; ++b) {
          // For m = 5 the last exponent moves in steps of 2, which halves the work of the largest
          // rule. For m = 2 and 3 all exponents are visited.
          for (int c = 0; c < 2 * m; c += 1 + (m > 3)) {
            // The rounding of the sum is relative to the sum of the
            // absolute values of its terms.
            double sum = 0.0, scale = 0.0;
            for (arma::uword k = 0; k < rule.weights.n_elem; ++k) {
              const double term = rule.weights[k] * std::pow(rule.nodes(0, k), a) *
                                  std::pow(rule.nodes(1, k), b) *
                                  std::pow(rule.nodes(2, k), c);
              sum += term;
              scale += std::fabs(term);
            }
            const double want = normalMoment(a) * normalMoment(b) * normalMoment(c);
            expect_true(std::fabs(sum - want) <= 1e-12 * scale);
          }
        }
      }
    }
    const arma::vec t = {0.3, -0.5, 0.2};
    const ProductNormalRule rule(3, 5);
    double sum = 0.0;
    for (arma::uword k = 0; k < rule.weights.n_elem; ++k) {
      sum += rule.weights[k] * std::exp(arma::dot(t, rule.nodes.col(k)));
    }
    // Here |t|^2 = 0.09 + 0.25 + 0.04 = 0.38, so the log of the mean is 0.19. The exponential is
    // no polynomial, so the five-point rule comes close but is not exact.
    expect_true(std::fabs(std::log(sum) - 0.5 * arma::dot(t, t)) < 1e-7);
  }

  test_that("a Gaussian posterior has log ratio 0, and a logistic one converges in the points") {
    const ModelPar model({3, 0, 1});
    {
      const GlmModelData data(glmList("gaussian", "identity"));
      NegLogUnnormZDens density(model, data, false, true, 40);
      density.observedInformation = true;
      // The check also runs the fit at z = 1.5, whose coefficients and factor the quadrature reads
      // afterwards. The z passed on below has to be the same.
      expect_true(std::isfinite(density(1.5)));
      const ProductNormalRule rule(density.iwls.nCoefs, 3);
      // With a Gaussian response and identity link the posterior of the coefficients at fixed z is
      // exactly normal. The Laplace value is then already the integral, and the log ratio is 0
      // apart from rounding.
      const double ratio =
          coefQuadratureLogRatio(density.iwls, density.iwls.results.qFactor, 1.5, rule);
      expect_true(std::fabs(ratio) < 1e-9);
    }
    const GlmModelData data(glmList("binomial", "logit"));
    NegLogUnnormZDens density(model, data, false, true, 40);
    density.observedInformation = true;
    expect_true(std::isfinite(density(1.5)));
    const arma::mat& L = density.iwls.results.qFactor;
    // The model has 1 + 2 + 3 = 6 coefficients, so the three rules below have 729, 4096 and 15625
    // points. The cost grows as a power of this number.
    const int p = density.iwls.nCoefs;
    const double r3 = coefQuadratureLogRatio(density.iwls, L, 1.5, ProductNormalRule(p, 3));
    const double r4 = coefQuadratureLogRatio(density.iwls, L, 1.5, ProductNormalRule(p, 4));
    const double r5 = coefQuadratureLogRatio(density.iwls, L, 1.5, ProductNormalRule(p, 5));
    // The logistic posterior is not Gaussian, and the rules agree ever
    // more closely as the points grow.
    expect_true(std::fabs(r5) > 1e-3);
    expect_true(std::fabs(r5 - r4) < std::fabs(r4 - r3));
    expect_true(std::fabs(r5 - r4) < 2e-3);
    // The correction's leading term approximates the same quantity.
    double logDetGap = 0.0, c = 0.0;
    density.observedLaplaceTerms(1.5, logDetGap, c);
    // Only rough agreement is asked for, within half the size of the ratio, because c is the
    // leading term of an expansion and the quadrature includes the higher ones.
    expect_true(std::fabs(r5 - std::log1p(c)) < 0.5 * std::fabs(r5));
    expect_true(density.correctionMagnitude >= std::fabs(c));
  }

  test_that("the budget chooses the points per coefficient") {
    CoefQuadrature quadrature;
    quadrature.budget = 5e5;
    // The result is the largest number of points whose total cost stays within the budget. Five
    // points would cost 5^6 * 50 = 781250, more than 5e5, so 4 remain.
    expect_true(quadrature.points(6, 50) == 4);    // 4^6 * 50 = 204800
    // Six points would cost 6^5 * 50 = 388800 and still fit the budget, so the answer of 5 shows
    // that the number of points is capped there.
    expect_true(quadrature.points(5, 50) == 5);    // 5^5 * 50 = 156250
    expect_true(quadrature.points(6, 200) == 3);   // 3^6 * 200 = 145800
    // Three points are the fewest that are used. Where even they are too dear, the answer is 0,
    // meaning no quadrature.
    expect_true(quadrature.points(7, 500) == 0);   // 3^7 * 500 > 5e5
    // 3^40 is about 1.2e19, beyond a signed 64-bit integer, so the cost has to be compared with
    // the budget without overflowing.
    expect_true(quadrature.points(40, 50) == 0);
    // The first argument must exceed a threshold that lies between 0.05 and 0.2 for the rule to
    // apply. The last check shows that a large enough value does not help when the budget allows
    // no points.
    expect_false(quadrature.applies(0.05, 6, 50));
    expect_true(quadrature.applies(0.2, 6, 50));
    expect_false(quadrature.applies(0.2, 7, 500));
  }
}
