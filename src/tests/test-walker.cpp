// Unit tests of the stack of Cholesky columns that enumerates the linear
// models of a normal space: every model of small spaces against the
// from-scratch ModelData::getLogMargLik, values that do not depend on the
// models visited before, and streamed ranges that merge to the same bits.
#include <RcppArmadillo.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "models/model_par.h"
#include "models/model_prior.h"
#include "models/search.h"
#include "models/stream_search.h"
#include "normal/evaluator.h"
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

// Every model in index order through the walker and from scratch.
WalkCheck walkAll(const ModelData& data) {
  WalkCheck out;
  LinearWalker walker(data);
  const std::uint64_t size = std::uint64_t(1) << data.nCovs;
  for (std::uint64_t i = 0; i < size; ++i) {
    const ModelPar m = linearModel(i, data.nCovs);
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
        // n close to p + 2: the models with p >= n - 1 columns are not numbers.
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
      if (c.n <= q + 1) {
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
    const NormalEvaluator<ModelData> evaluator(data);
    expect_true(evaluator.walker() != nullptr);
    SearchSpace space{data.nCovs,          data.degrees,
                      data.nDegrees,       data.continuousFlags,
                      data.continuousCovs, data.nContinuousCovs};
    const ModelPrior prior(space.nCovs, space.nDegrees - 1, space.nDegrees - 2,
                           space.continuous, "dependent");
    const std::uint64_t size = streamSpaceSize(space);
    expect_true(size == 512);
    const std::size_t keep = 40;
    const StreamResult whole = streamSearch(space, prior, evaluator, 0, size, keep);
    // Every model streamed is the from-scratch value to rounding.
    const StreamResult all = streamSearch(space, prior, evaluator, 0, size, size);
    bool close = all.best.size() == size;
    for (const StreamModel& m : all.best) {
      double R2 = 0.0;
      const double slow = data.getLogMargLik(linearModel(m.index, data.nCovs), R2);
      close = close && (std::isnan(slow) ? std::isnan(m.logMargLik)
                                         : std::fabs(slow - m.logMargLik) < 1e-9);
    }
    expect_true(close);
    expect_true(all.nBad > 0);
    for (const std::vector<std::uint64_t>& cuts :
         {std::vector<std::uint64_t>{0, 1, 2, 3, 100, 255, 256, 257, 511, 512},
          std::vector<std::uint64_t>{0, 77, 300, 512}}) {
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
  }

  test_that("spaces with spline degrees have no walker") {
    const ModelData linear(walkerData(30, {1, 1, 1}, "hyper-g/n", "integral", "",
                                      "0:1", true));
    expect_true(linearOnlySpace(linear));
    const ModelData factorsOnly(walkerData(30, {1, 2, 1}, "hyper-g/n", "integral", "",
                                           "0:3", false));
    expect_true(linearOnlySpace(factorsOnly));
    const ModelData splines(walkerData(30, {1, 1, 1}, "hyper-g/n", "integral", "",
                                       "0:3", true));
    expect_false(linearOnlySpace(splines));
    expect_true(NormalEvaluator<ModelData>(splines).walker() == nullptr);
    expect_true(NormalEvaluator<ModelData>(linear).walker() != nullptr);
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
