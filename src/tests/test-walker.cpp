// Unit tests of the stacks that enumerate the models of a normal space (of
// Cholesky columns for linear models, of spline blocks for additive ones):
// every model of small spaces against the from-scratch
// ModelData::getLogMargLik, values that do not depend on the models visited
// before, and streamed ranges that merge to the same bits.
#include <RcppArmadillo.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "models/model_cache.h"
#include "models/model_par.h"
#include "models/model_prior.h"
#include "models/search.h"
#include "models/stream_search.h"
#include "normal/evaluator.h"
#include "normal/additive_walker.h"
#include "normal/linear_walker.h"
#include "normal/model_data.h"
#include "tests/test_helpers.h"

#include <testthat.h>

using namespace quillmoor;
using quillmoor_test::rEval;

namespace {

// A normal data list of linear-only covariates: `cols` is the number of
// columns of X each covariate owns (a factor owns several), X is drawn with
// correlated columns and centred, then `edit` (R code on X, n and y) runs
// before the list is made.
SEXP walkerData(int n, const std::vector<int>& cols, const std::string& gPrior,
                const std::string& bfMethod, const std::string& edit = "",
                const std::string& degrees = "0:1", bool continuous = false) {
  std::string counts = "c(";
  for (std::size_t j = 0; j < cols.size(); ++j) {
    counts += (j ? ", " : "") + std::to_string(cols[j]) + "L";
  }
  counts += ")";
  const std::string code =
      "local({\n"
      "  set.seed(17); n <- " + std::to_string(n) + "; counts <- " + counts + "\n"
      "  q <- sum(counts); K <- 2\n"
      "  X <- matrix(rnorm(n * q), n) %*% chol(0.4^abs(outer(1:q, 1:q, '-')))\n"
      "  y <- drop(X %*% seq(1, -1, length.out = q)) + rnorm(n)\n"
      "  " + edit + "\n"
      "  X <- sweep(X, 2, colMeans(X))\n"
      "  p <- length(counts)\n"
      "  d <- list(y = y, X = X, Z.list = rep(list(matrix(0, n, K)), p),\n"
      "    rho.list = rep(list(numeric()), p), lambdas.list = rep(list(numeric()), p),\n"
      "    nObs = n, nCovs = p, dimSplineBasis = K,\n"
      "    continuous = rep(" + std::string(continuous ? "TRUE" : "FALSE") + ", p),\n"
      "    gPrior = '" + gPrior + "', degrees = as.integer(" + degrees + "))\n"
      "  if (any(counts > 1L)) d$linearColumns <- counts\n"
      "  if (nzchar('" + bfMethod + "')) d$bfMethod <- '" + bfMethod + "'\n"
      "  d\n"
      "})";
  return rEval(code);
}

bool identicalBits(double a, double b) {
  return std::memcmp(&a, &b, sizeof(double)) == 0;
}

// The 0/1 configuration of model `index` (first covariate fastest).
ModelPar linearModel(std::uint64_t index, int nCovs) {
  std::vector<double> config(nCovs);
  for (int j = 0; j < nCovs; ++j) config[j] = static_cast<double>((index >> j) & 1);
  ModelPar m(config);
  m.degIndex.assign(nCovs, 0);
  for (int j = 0; j < nCovs; ++j) m.degIndex[j] = static_cast<int>(config[j]);
  return m;
}

struct WalkCheck {
  std::uint64_t nModels = 0, nNaN = 0, nMismatch = 0, nScratch = 0;
  double maxDiff = 0.0, maxDiffR2 = 0.0;
  std::vector<double> values, r2;
};

// Every model of index 0 to size - 1 (decode(i) is model i) in index order
// through a Walker and from scratch.
template <class Walker, class Decode>
WalkCheck walkModels(const ModelData& data, std::uint64_t size, Decode decode) {
  WalkCheck out;
  Walker walker(data);
  for (std::uint64_t i = 0; i < size; ++i) {
    const ModelPar m = decode(i);
    double extra = 0.0;
    const double fast = walker.logMargLik(m, &extra);
    double R2 = std::numeric_limits<double>::quiet_NaN();
    const double slow = data.getLogMargLik(m, R2);
    ++out.nModels;
    out.values.push_back(fast);
    out.r2.push_back(extra);
    if (std::isnan(slow) || std::isnan(fast)) {
      if (std::isnan(slow) != std::isnan(fast) ||
          std::isnan(R2) != std::isnan(extra)) {
        ++out.nMismatch;
      }
      if (std::isnan(slow)) ++out.nNaN;
      continue;
    }
    out.maxDiff = std::max(out.maxDiff, std::fabs(fast - slow));
    out.maxDiffR2 = std::max(out.maxDiffR2, std::fabs(extra - R2));
  }
  out.nScratch = walker.nFromScratch();
  return out;
}

WalkCheck walkAll(const ModelData& data) {
  return walkModels<LinearWalker>(data, std::uint64_t(1) << data.nCovs,
                                  [&](std::uint64_t i) { return linearModel(i, data.nCovs); });
}

// Streams the whole space of `data` (decode(i) is model i) through its
// evaluator, which must have a walker: every model within 1e-9 of the
// from-scratch value, and the ranges between consecutive cuts of each list
// merged to the bits of one pass keeping `keep`. Returns the number of
// models that are not numbers.
template <class Decode>
std::uint64_t expectStreamsMerge(const ModelData& data, std::uint64_t size, std::size_t keep,
                                 const std::vector<std::vector<std::uint64_t>>& cutLists,
                                 Decode decode) {
  const NormalEvaluator<ModelData> evaluator(data);
  expect_true(evaluator.walker() != nullptr);
  SearchSpace space{data.nCovs,          data.degrees,
                    data.nDegrees,       data.continuousFlags,
                    data.continuousCovs, data.nContinuousCovs};
  const ModelPrior prior(space.nCovs, space.nDegrees - 1, space.nDegrees - 2,
                         space.continuous, "dependent");
  expect_true(streamSpaceSize(space) == size);
  const StreamResult whole = streamSearch(space, prior, evaluator, 0, size, keep);
  const StreamResult all = streamSearch(space, prior, evaluator, 0, size, size);
  bool close = all.best.size() == size;
  for (const StreamModel& m : all.best) {
    double R2 = 0.0;
    const double slow = data.getLogMargLik(decode(m.index), R2);
    close = close && (std::isnan(slow) ? std::isnan(m.logMargLik)
                                       : std::fabs(slow - m.logMargLik) < 1e-9);
  }
  expect_true(close);
  for (const std::vector<std::uint64_t>& cuts : cutLists) {
    std::vector<StreamResult> parts;
    for (std::size_t i = 0; i + 1 < cuts.size(); ++i) {
      parts.push_back(streamSearch(space, prior, evaluator, cuts[i], cuts[i + 1], keep));
    }
    const StreamResult merged = mergeStreams(parts, keep);
    bool same = merged.best.size() == whole.best.size();
    for (std::size_t i = 0; same && i < whole.best.size(); ++i) {
      same = merged.best[i].index == whole.best[i].index &&
             identicalBits(merged.best[i].logMargLik, whole.best[i].logMargLik) &&
             identicalBits(merged.best[i].extras[0], whole.best[i].extras[0]);
    }
    expect_true(same);
    expect_true(merged.nBad == whole.nBad);
    expect_true(std::fabs(static_cast<double>(merged.normaliser.value() -
                                              whole.normaliser.value())) < 1e-13);
  }
  return all.nBad;
}

}  // namespace

context("Linear models by a stack of Cholesky columns") {
  test_that("every model equals the from-scratch evaluation") {
    struct Case {
      int n;
      std::vector<int> cols;
      const char* gPrior;
      const char* method;
      const char* edit;
    };
    const std::vector<Case> cases = {
        // Ten 0/1 covariates, both priors on g and every Bayes factor method.
        {60, std::vector<int>(10, 1), "hyper-g/n", "integral", ""},
        {60, std::vector<int>(10, 1), "hyper-g", "integral", ""},
        {60, std::vector<int>(10, 1), "hyper-g", "laplace", ""},
        {60, std::vector<int>(10, 1), "hyper-g", "", ""},
        {150, std::vector<int>(10, 1), "hyper-g/n", "", ""},
        // Grouped factors of three and two columns among single columns.
        {50, {1, 3, 1, 2, 1, 1, 1}, "hyper-g/n", "integral", ""},
        // n close to p + 1: the models with p >= n columns are not numbers.
        {11, std::vector<int>(10, 1), "hyper-g/n", "integral", ""},
        {9, {1, 3, 1, 2, 1, 1}, "hyper-g", "integral", ""},
    };
    for (const Case& c : cases) {
      const ModelData data(walkerData(c.n, c.cols, c.gPrior, c.method, c.edit));
      const WalkCheck w = walkAll(data);
      expect_true(w.nMismatch == 0);
      expect_true(w.maxDiff < 1e-9);
      expect_true(w.maxDiffR2 < 1e-12);
      // Regular designs never fall back: the stack itself is tested.
      expect_true(w.nScratch == 0);
      int q = 0;
      for (int k : c.cols) q += k;
      if (c.n < q + 1) {
        expect_true(w.nNaN > 0);
      } else {
        expect_true(w.nNaN == 0);
      }
    }
  }

  test_that("rank-deficient columns give not-a-number exactly where from scratch") {
    // An exactly collinear pair (columns 2 and 5), a column that is the sum of
    // two others (8 = 6 + 7), a near-collinear pair in the band the stack does
    // not trust (9 close to 1) and a factor with a duplicated column.
    const std::vector<int> cols = {1, 1, 1, 1, 1, 1, 1, 1, 1, 2};
    const ModelData data(walkerData(
        40, cols, "hyper-g/n", "integral",
        "X[, 5] <- 2 * X[, 2]; X[, 8] <- X[, 6] + X[, 7];"
        " X[, 9] <- X[, 1] + 1e-4 * rnorm(n); X[, 11] <- -X[, 10]"));
    const WalkCheck w = walkAll(data);
    expect_true(w.nMismatch == 0);
    expect_true(w.maxDiff < 1e-9);
    expect_true(w.nNaN > 0);
    // Each model holding a dependent set is not a number, and every other
    // one is a number. The models with a dependent set or the near pair went
    // to the from-scratch evaluation, the others, before and after them,
    // through the stack.
    std::uint64_t bad = 0, untrusted = 0;
    for (std::uint64_t i = 0; i < w.nModels; ++i) {
      const bool pair = ((i >> 1) & 1) && ((i >> 4) & 1);
      const bool triple = ((i >> 5) & 1) && ((i >> 6) & 1) && ((i >> 7) & 1);
      const bool factor = (i >> 9) & 1;
      const bool near = (i & 1) && ((i >> 8) & 1);
      const bool dependent = pair || triple || factor;
      if (dependent) ++bad;
      if (dependent || near) ++untrusted;
      if (dependent != std::isnan(w.values[i])) {
        bad = std::numeric_limits<std::uint64_t>::max();
        break;
      }
    }
    expect_true(bad == w.nNaN);
    expect_true(w.nScratch == untrusted);
  }

  test_that("near-exact fits and near-collinear pairs go to the fit from the rows") {
    // y is the first three columns up to noise of 1e-5: the eight models
    // holding them leave 1 - R2 of about 1e-11, which the cross-products
    // cannot resolve. Column 6 is column 5 up to 1e-6 (a pivot of 1e-6, in
    // the band the Cholesky factor does not settle): identifiable, as a QR
    // decides it.
    const ModelData data(walkerData(
        300, std::vector<int>(6, 1), "hyper-g/n", "integral",
        "y <- drop(X[, 1:3] %*% c(1, -1, 0.5)) + 1e-5 * rnorm(n);"
        " X[, 6] <- X[, 5] + 1e-6 * rnorm(n)"));
    const WalkCheck w = walkAll(data);
    expect_true(w.nMismatch == 0);
    expect_true(w.nNaN == 0);
    expect_true(w.maxDiff < 1e-9);
    // Exactly the fitting models and those with the pair (8 + 16 - 2) go
    // from scratch, in the walk and model by model.
    expect_true(w.nScratch == 22);
    LinearWalker walker(data);
    bool asPredicted = true;
    for (std::uint64_t i = 0; i < w.nModels; ++i) {
      const std::uint64_t before = walker.nFromScratch();
      double e = 0.0;
      walker.logMargLik(linearModel(i, data.nCovs), &e);
      const bool predicted = ((i & 7) == 7) || (((i >> 4) & 3) == 3);
      asPredicted = asPredicted && (walker.nFromScratch() > before) == predicted;
    }
    expect_true(asPredicted);
    // Each model against a Householder QR of [X_I, y - mean] by the linear
    // algebra library: the residual from its last pivot.
    const double C = data.sumSquaresY;
    double worst = 0.0;
    for (std::uint64_t i = 1; i < w.nModels; ++i) {
      std::vector<arma::uword> I;
      for (int j = 0; j < data.nCovs; ++j) {
        if ((i >> j) & 1) I.push_back(j);
      }
      const int p = static_cast<int>(I.size());
      arma::mat A(data.nObs, p + 1);
      for (int q = 0; q < p; ++q) A.col(q) = data.X.col(I[q]);
      A.col(p) = data.centredY;
      arma::mat Q, Rm;
      arma::qr_econ(Q, Rm, A);
      const double W = Rm(p, p) * Rm(p, p) / C;
      const double expected = -(data.nObs - 1) / 2.0 * std::log(C) +
                              logBayesFactor(data.gPrior, data.nObs, p, 1.0 - W, W);
      worst = std::max(worst, std::fabs(w.values[i] - expected) / std::fabs(expected));
    }
    expect_true(worst < 1e-11);
  }

  test_that("a model's values do not depend on the models before it") {
    const ModelData data(walkerData(45, {1, 1, 2, 1, 1, 3, 1, 1}, "hyper-g/n",
                                    "integral", "X[, 4] <- 3 * X[, 1]"));
    const WalkCheck inOrder = walkAll(data);
    // A fresh walker on each model, and one walker on the models in a
    // scrambled order, give the bits of the walk in index order.
    const std::uint64_t size = inOrder.nModels;
    bool fresh = true, scrambled = true;
    LinearWalker jumping(data);
    for (std::uint64_t i = 0; i < size; ++i) {
      const ModelPar m = linearModel(i, data.nCovs);
      LinearWalker alone(data);
      double e1 = 0.0, e2 = 0.0;
      const double v1 = alone.logMargLik(m, &e1);
      fresh = fresh && identicalBits(v1, inOrder.values[i]) &&
              identicalBits(e1, inOrder.r2[i]);
      const std::uint64_t j = (i * 37 + 11) % size;  // 37 is prime to 2^8
      const double v2 = jumping.logMargLik(linearModel(j, data.nCovs), &e2);
      scrambled = scrambled && identicalBits(v2, inOrder.values[j]) &&
                  identicalBits(e2, inOrder.r2[j]);
    }
    expect_true(fresh);
    expect_true(scrambled);
  }

  test_that("streamed ranges merge to the bits of one pass") {
    const ModelData data(walkerData(50, {1, 2, 1, 1, 1, 1, 1, 3, 1}, "hyper-g/n",
                                    "integral", "X[, 6] <- X[, 2] - X[, 1]"));
    const std::uint64_t nBad = expectStreamsMerge(
        data, 512, 40, {{0, 1, 2, 3, 100, 255, 256, 257, 511, 512}, {0, 77, 300, 512}},
        [&](std::uint64_t i) { return linearModel(i, data.nCovs); });
    expect_true(nBad > 0);
  }

  test_that("spaces with spline degrees get the stack of spline blocks") {
    const ModelData linear(walkerData(30, {1, 1, 1}, "hyper-g/n", "integral", "",
                                      "0:1", true));
    expect_true(linearOnlySpace(linear));
    const ModelData factorsOnly(walkerData(30, {1, 2, 1}, "hyper-g/n", "integral", "",
                                           "0:3", false));
    expect_true(linearOnlySpace(factorsOnly));
    const ModelData splines(walkerData(30, {1, 1, 1}, "hyper-g/n", "integral", "",
                                       "0:3", true));
    expect_false(linearOnlySpace(splines));
    const auto walker = NormalEvaluator<ModelData>(splines).walker();
    expect_true(dynamic_cast<AdditiveWalker*>(walker.get()) != nullptr);
    const auto linearWalker = NormalEvaluator<ModelData>(linear).walker();
    expect_true(dynamic_cast<LinearWalker*>(linearWalker.get()) != nullptr);
  }

  test_that("large spaces take their Bayes factors from tables") {
    // 2^16 models: the first size with tables.
    const ModelData data(walkerData(80, std::vector<int>(16, 1), "hyper-g/n", "integral"));
    LinearWalker walker(data);
    expect_true(walker.tabulated());
    const WalkCheck w = walkAll(data);
    expect_true(w.nMismatch == 0);
    expect_true(w.nNaN == 0);
    expect_true(w.maxDiff < 1e-10);
    expect_true(w.maxDiffR2 < 1e-12);
    // A fresh walker gives the bits of the walk: the tables depend on n, p
    // and the prior alone.
    bool fresh = true;
    for (std::uint64_t i = 0; i < w.nModels; i += 997) {
      LinearWalker alone(data);
      double extra = 0.0;
      fresh = fresh && identicalBits(alone.logMargLik(linearModel(i, data.nCovs), &extra),
                                     w.values[i]);
    }
    expect_true(fresh);
    // Smaller spaces, and the other methods, call the Bayes factor itself.
    const ModelData small(walkerData(80, std::vector<int>(15, 1), "hyper-g/n", "integral"));
    expect_false(LinearWalker(small).tabulated());
    const ModelData laplace(walkerData(80, std::vector<int>(16, 1), "hyper-g/n", "laplace"));
    expect_false(LinearWalker(laplace).tabulated());
  }
}

context("Tabulated Bayes factors") {
  test_that("the tables follow the quadrature within its rounding noise") {
    const std::vector<double> ns = {5, 30, 500, 1e4, 1e6};
    const std::vector<int> ps = {1, 2, 7, 20, 60};
    std::vector<double> R2s = {0.0, 1e-12, 1e-8, 1e-4, 0.5, 1.0 - 1e-10,
                               1.0 - 1e-12, 1.0 - 1e-14, 1.0};
    for (int i = 1; i < 400; ++i) R2s.push_back(i / 400.0);
    for (int i = 1; i < 100; ++i) R2s.push_back(1.0 - std::pow(10.0, -12.0 * i / 100.0));
    for (bool perObservation : {true, false}) {
      const NormalGPrior prior{perObservation, BayesFactorMethod::Integral};
      for (double n : ns) {
        BayesFactorTables tables(prior, static_cast<int>(n), true);
        expect_true(tables.enabled());
        for (int p : ps) {
          if (p >= n - 1) continue;
          double worst = 0.0;
          bool finite = true;
          for (double R2 : R2s) {
            const double exact = logBayesFactor(prior, static_cast<int>(n), p, R2);
            const double tabled = tables.logBF(p, R2);
            finite = finite && std::isfinite(exact) && std::isfinite(tabled);
            const double tol = BayesFactorTables::TABLE_ABS_TOL * std::max(1.0, n / 1000.0) +
                               BayesFactorTables::TABLE_REL_TOL * std::fabs(exact);
            worst = std::max(worst, std::fabs(tabled - exact) / tol);
          }
          expect_true(finite);
          expect_true(worst < 3.0);
        }
        expect_true(tables.logBF(0, 0.3) == 0.0);
        expect_true(std::isnan(tables.logBF(3, std::numeric_limits<double>::quiet_NaN())));
      }
    }
  }

  test_that("other methods, and tables not wanted, give the Bayes factor's bits") {
    for (BayesFactorMethod method :
         {BayesFactorMethod::Classic, BayesFactorMethod::Laplace, BayesFactorMethod::Integral}) {
      const NormalGPrior prior{true, method};
      BayesFactorTables tables(prior, 200, method != BayesFactorMethod::Integral);
      expect_false(tables.enabled());
      bool same = true;
      for (double R2 : {0.0, 0.1, 0.7, 0.999}) {
        for (int p : {1, 5, 30}) {
          const double a = tables.logBF(p, R2), b = logBayesFactor(prior, 200, p, R2);
          same = same && identicalBits(a, b);
        }
      }
      expect_true(same);
    }
  }
}

namespace {

// A normal data list with smooth terms. `kinds` has one letter per
// covariate: 's' may be smooth (a basis of K = 4 columns made orthogonal to
// the intercept and its linear term, smoothing parameters for degrees 2 to
// 4), 'b' a 0/1 covariate and 'f' a factor of three levels (two columns),
// neither of which may be smooth. `edit` (R code on X, n and y) runs before
// X is centred.
SEXP additiveData(int n, const std::string& kinds, const std::string& gPrior,
                  const std::string& bfMethod, const std::string& edit = "") {
  const std::string code =
      "local({\n"
      "  set.seed(23); n <- " + std::to_string(n) + "; K <- 4\n"
      "  kinds <- strsplit('" + kinds + "', '')[[1]]; p <- length(kinds)\n"
      "  counts <- ifelse(kinds == 'f', 2L, 1L); q <- sum(counts)\n"
      "  first <- cumsum(counts) - counts + 1\n"
      "  X <- matrix(runif(n * q, -1, 1), n) %*% chol(0.3^abs(outer(1:q, 1:q, '-')))\n"
      "  for (j in which(kinds == 'b')) X[, first[j]] <- rbinom(n, 1, 0.4)\n"
      "  for (j in which(kinds == 'f')) {\n"
      "    g <- sample(3, n, TRUE); X[, first[j]] <- g == 2; X[, first[j] + 1] <- g == 3\n"
      "  }\n"
      "  y <- drop(X %*% seq(1, -1, length.out = q)) + sin(3 * X[, 1]) + rnorm(n, sd = 0.7)\n"
      "  " + edit + "\n"
      "  Z <- lapply(seq_len(p), function(j) {\n"
      "    if (kinds[j] != 's') return(matrix(0, n, K))\n"
      "    x <- X[, first[j]]\n"
      "    qr.resid(qr(cbind(1, x)), sapply(1:K, function(k) cos(k * pi * x / 2)))\n"
      "  })\n"
      "  X <- sweep(X, 2, colMeans(X))\n"
      "  smooth <- kinds == 's'\n"
      "  d <- list(y = y, X = X, Z.list = Z,\n"
      "    rho.list = lapply(smooth, function(s) if (s) c(0.3, 1, 4) else numeric()),\n"
      "    lambdas.list = lapply(smooth, function(s) if (s) c(4, 2, 1, 0.5) else numeric()),\n"
      "    nObs = n, nCovs = p, dimSplineBasis = K, continuous = smooth,\n"
      "    gPrior = '" + gPrior + "', degrees = 0:4)\n"
      "  if (any(counts > 1L)) d$linearColumns <- counts\n"
      "  if (nzchar('" + bfMethod + "')) d$bfMethod <- '" + bfMethod + "'\n"
      "  d\n"
      "})";
  return rEval(code);
}

// The number of models of the space: every degree for a covariate that may
// be smooth, 0 or 1 for the others.
std::uint64_t additiveSize(const ModelData& data) {
  std::uint64_t size = 1;
  for (int j = 0; j < data.nCovs; ++j) {
    size *= data.continuousFlags[j] ? data.nDegrees : 2;
  }
  return size;
}

// The configuration of model `index` (mixed radix, first covariate fastest).
ModelPar additiveModel(std::uint64_t index, const ModelData& data) {
  std::vector<double> config(data.nCovs);
  std::vector<int> pos(data.nCovs);
  for (int j = 0; j < data.nCovs; ++j) {
    const int radix = data.continuousFlags[j] ? data.nDegrees : 2;
    const int digit = static_cast<int>(index % radix);
    index /= radix;
    config[j] = data.continuousFlags[j] ? data.degrees[digit] : digit;
    pos[j] = digit;
  }
  ModelPar m(config);
  m.degIndex = pos;
  return m;
}

WalkCheck walkAdditive(const ModelData& data) {
  return walkModels<AdditiveWalker>(data, additiveSize(data),
                                    [&](std::uint64_t i) { return additiveModel(i, data); });
}

}  // namespace

context("Additive models by a stack of spline blocks") {
  test_that("every model equals the from-scratch evaluation") {
    struct Case {
      int n;
      const char* kinds;
      const char* gPrior;
      const char* method;
    };
    const std::vector<Case> cases = {
        // Smooth covariates only, both priors on g and every method.
        {80, "ssss", "hyper-g/n", "integral"},
        {80, "ssss", "hyper-g", "laplace"},
        {80, "ssss", "hyper-g", ""},
        // Smooth covariates among a 0/1 covariate and a factor.
        {70, "sbsfs", "hyper-g/n", "integral"},
        {70, "fsbs", "hyper-g", "integral"},
        // n close to p + 1: the models with p >= n columns are not numbers.
        {6, "sbsfs", "hyper-g/n", "integral"},
    };
    for (const Case& c : cases) {
      const ModelData data(additiveData(c.n, c.kinds, c.gPrior, c.method));
      const WalkCheck w = walkAdditive(data);
      expect_true(w.nMismatch == 0);
      expect_true(w.maxDiff < 1e-9);
      expect_true(w.maxDiffR2 < 1e-12);
      expect_true(w.nScratch == 0);
      expect_true((c.n < 10) == (w.nNaN > 0));
    }
  }

  test_that("rank-deficient columns give not-a-number exactly where from scratch") {
    // Linear columns 2 and 4 collinear, and column 5 near column 1 (in the
    // band where the two orders could round to different verdicts).
    const ModelData data(additiveData(
        60, "sbssss", "hyper-g/n", "integral",
        "X[, 4] <- -2 * X[, 2]; X[, 5] <- X[, 1] + 2e-5 * rnorm(n)"));
    const WalkCheck w = walkAdditive(data);
    expect_true(w.nMismatch == 0);
    expect_true(w.nNaN > 0);
    // Exactly the models holding both 2 and 4 are not numbers. The others
    // are the from-scratch values to rounding, which the near pair, a
    // condition number of about 10^10, magnifies.
    std::uint64_t dependent = 0;
    bool exact = true;
    double maxDiff = 0.0, maxDiffNear = 0.0;
    for (std::uint64_t i = 0; i < w.nModels; ++i) {
      const ModelPar m = additiveModel(i, data);
      const bool both = m.config[1] > 0 && m.config[3] > 0;
      if (both) ++dependent;
      exact = exact && both == std::isnan(w.values[i]);
      if (both) continue;
      double R2 = 0.0;
      const double diff = std::fabs(w.values[i] - data.getLogMargLik(m, R2));
      double& largest = m.config[0] > 0 && m.config[4] > 0 ? maxDiffNear : maxDiff;
      largest = std::max(largest, diff);
    }
    expect_true(maxDiff < 1e-9);
    expect_true(maxDiffNear < 1e-6);
    expect_true(exact);
    expect_true(dependent == w.nNaN);
    expect_true(w.nScratch > 0);
  }

  test_that("a model's values do not depend on the models before it") {
    const ModelData data(additiveData(50, "sfsbs", "hyper-g/n", "integral"));
    const WalkCheck inOrder = walkAdditive(data);
    const std::uint64_t size = inOrder.nModels;
    expect_true(size == 500);
    bool fresh = true, scrambled = true;
    AdditiveWalker jumping(data);
    for (std::uint64_t i = 0; i < size; ++i) {
      AdditiveWalker alone(data);
      double e1 = 0.0, e2 = 0.0;
      const double v1 = alone.logMargLik(additiveModel(i, data), &e1);
      fresh = fresh && identicalBits(v1, inOrder.values[i]) &&
              identicalBits(e1, inOrder.r2[i]);
      const std::uint64_t j = (i * 37 + 11) % size;  // 37 is prime to 500
      const double v2 = jumping.logMargLik(additiveModel(j, data), &e2);
      scrambled = scrambled && identicalBits(v2, inOrder.values[j]) &&
                  identicalBits(e2, inOrder.r2[j]);
    }
    expect_true(fresh);
    expect_true(scrambled);
  }

  test_that("streamed ranges merge to the bits of one pass") {
    const ModelData data(additiveData(60, "sbsfs", "hyper-g", "integral"));
    expectStreamsMerge(data, 500, 30,
                       {{0, 1, 2, 3, 100, 249, 250, 251, 499, 500}, {0, 77, 300, 500}},
                       [&](std::uint64_t i) { return additiveModel(i, data); });
  }

  test_that("large spaces take their Bayes factors from tables") {
    // 5^7 = 78125 models, past 2^16; every 61st model against from scratch.
    const ModelData data(additiveData(90, "sssssss", "hyper-g/n", "integral"));
    AdditiveWalker walker(data);
    expect_true(walker.tabulated());
    double maxDiff = 0.0;
    for (std::uint64_t i = 0; i < additiveSize(data); i += 61) {
      const ModelPar m = additiveModel(i, data);
      double extra = 0.0, R2 = 0.0;
      const double fast = walker.logMargLik(m, &extra);
      maxDiff = std::max(maxDiff, std::fabs(fast - data.getLogMargLik(m, R2)));
    }
    expect_true(maxDiff < 1e-9);
    const ModelData small(additiveData(90, "ssssss", "hyper-g/n", "integral"));
    expect_false(AdditiveWalker(small).tabulated());
  }

  test_that("a model read at its included covariates alone has the bits of the whole") {
    // Smooth, 0/1 and factor covariates; every model, and n small enough
    // that the largest models cannot be evaluated.
    for (int n : {70, 6}) {
      const ModelData data(additiveData(n, "sbsfs", "hyper-g/n", "integral"));
      const NormalEvaluator<ModelData> evaluator(data);
      int nMismatch = 0, nNaN = 0;
      for (std::uint64_t i = 0; i < additiveSize(data); ++i) {
        const ModelPar m = additiveModel(i, data);
        double whole = 0.0, sparse = 0.0;
        const double a = evaluator.logMargLik(m, &whole);
        const double b =
            evaluator.logMargLikOf(m, ModelCache::nonZeroPositions(m.config), &sparse);
        nNaN += std::isnan(a);
        if (!(identicalBits(a, b) && identicalBits(whole, sparse))) ++nMismatch;
      }
      expect_true(nMismatch == 0);
      expect_true((n < 10) == (nNaN > 0));
    }
    // Positions that are not increasing positions of covariates are refused.
    const ModelData data(additiveData(70, "sbsfs", "hyper-g/n", "integral"));
    const NormalEvaluator<ModelData> evaluator(data);
    const ModelPar m({2, 1, 0, 1, 3});
    double extra = 0.0;
    for (const std::vector<int>& bad :
         {std::vector<int>{0, 1, 3, 5}, std::vector<int>{0, 3, 1, 4},
          std::vector<int>{0, 0, 1}, std::vector<int>{-1, 0}}) {
      expect_true(quillmoor_test::contains(
          quillmoor_test::errorOf([&] { evaluator.logMargLikOf(m, bad, &extra); }),
          "included covariates"));
    }
  }
}
