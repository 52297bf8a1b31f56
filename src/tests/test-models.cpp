// Unit tests of model configurations, priors, the model cache and the
// cross-product evaluation of the normal marginal likelihood.
#include <RcppArmadillo.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <map>
#include <utility>
#include <vector>

#include "models/additive_design.h"
#include "models/model_cache.h"
#include "models/model_par.h"
#include "models/model_prior.h"
#include "models/pair_table.h"
#include "models/search.h"
#include "normal/model_data.h"
#include "numerics/blas_lapack.h"

#include <testthat.h>

using namespace quillmoor;

namespace {

ModelPar modelOf(std::vector<double> config) { return ModelPar(config); }

// Fills degIndex, which the independent, dependent and dep.linear priors are tested with; modelOf
// leaves it out for tests that need the degrees alone. The grid has to be the one the prior's
// counts were taken from.
ModelPar indexed(std::vector<double> config, const std::vector<int>& grid) {
  ModelPar m(config);
  m.compDegIndex(grid);
  return m;
}

// Log of the binomial coefficient through lgamma, so that it can be added to other log terms:
// lchoose(3, 2) = log 6 - log 2 - log 1 = log 3.
double lchoose(double n, double k) {
  return std::lgamma(n + 1) - std::lgamma(k + 1) - std::lgamma(n - k + 1);
}

// A normal data list with random bases: nCovs covariates, every one with a
// spline basis of d columns and a few smoothing parameters.
Rcpp::List randomData(int n, int nCovs, int d, const std::string& gPrior) {
  // The draws come from R's own generator, reseeded on each call. Equal arguments therefore give
  // equal data, and the caller's random stream is reset as a side effect.
  Rcpp::Function setSeed("set.seed");
  Rcpp::Function rnorm("rnorm");
  Rcpp::Function runif("runif");
  setSeed(11);
  // The temporary vector lives until the end of the full expression, long enough for the matrix to
  // copy n * nCovs values from its iterator.
  Rcpp::NumericMatrix X(n, nCovs, Rcpp::NumericVector(rnorm(n * nCovs)).begin());
  Rcpp::NumericVector y = rnorm(n);
  // The response depends on the first two covariates, so nCovs must be at least 2 or X(i, 1) would
  // lie outside the matrix.
  for (int i = 0; i < n; ++i) y[i] += 0.8 * X(i, 0) - 0.5 * X(i, 1);
  Rcpp::List zList(nCovs), rhoList(nCovs), lambdasList(nCovs);
  for (int j = 0; j < nCovs; ++j) {
    Rcpp::NumericMatrix Z(n, d, Rcpp::NumericVector(rnorm(n * d)).begin());
    zList[j] = Z;
    // Three smoothing parameters, as many as there are degrees above 1 in the grid 0 to 4 below.
    // The test with degree 5 relies on there being no fourth.
    rhoList[j] = Rcpp::NumericVector::create(0.01, 0.05, 0.3);
    lambdasList[j] = Rcpp::NumericVector(runif(d, 1, 50));
  }
  return Rcpp::List::create(
      Rcpp::Named("y") = y, Rcpp::Named("X") = X, Rcpp::Named("Z.list") = zList,
      Rcpp::Named("rho.list") = rhoList,
      Rcpp::Named("lambdas.list") = lambdasList, Rcpp::Named("nObs") = n,
      Rcpp::Named("nCovs") = nCovs, Rcpp::Named("dimSplineBasis") = d,
      Rcpp::Named("continuous") = Rcpp::LogicalVector(nCovs, true),
      Rcpp::Named("gPrior") = gPrior,
      Rcpp::Named("degrees") = Rcpp::IntegerVector::create(0, 1, 2, 3, 4));
}

// A log marginal likelihood that falls with the degrees of freedom, not a
// number where the first two covariates both have 2.
class FallingEvaluator : public ModelEvaluator {
 public:
  double logMargLik(const ModelPar& model, double*) const override {
    // Reads the first two entries, so models need at least two covariates. The NaN lets a search
    // meet a model that cannot be evaluated.
    if (model.config[0] == 2 && model.config[1] == 2) return NAN;
    double v = 0.0;
    for (std::size_t j = 0; j < model.config.size(); ++j) {
      // The weights are 0.3, 0.5 and 0.7 for covariates 0, 1 and 2, so {1, 0, 1} gives -1.0. As
      // the sum is separable, switching the third covariate on costs 0.7 whatever the others are,
      // and the flip check in the search test rests on that.
      v -= (0.3 + 0.2 * j) * model.config[j];
    }
    return v;
  }
  int nExtras() const override { return 0; }
  const char* extraName(int) const override { return ""; }
};

}  // namespace

context("Chain's own visits") {
  test_that("visits per covariate, per degree and per batch add up to the chain") {
    SearchSpace space;
    space.nCovs = 3;
    // The counts and index lists below repeat what degrees and continuous already say and are set
    // by hand, so they must be changed together: three degrees, and covariates 0 and 1 as the
    // continuous ones.
    space.degrees = {0, 1, 2};
    space.nDegrees = 3;
    space.continuous = {true, true, false};
    space.continuousCovs = {0, 1};
    space.nContinuousCovs = 2;
    const ModelPrior prior(3, 2, 1, space.continuous, "uniform");
    const FallingEvaluator evaluator;
    Rcpp::Function setSeed("set.seed");
    // The space has 3 * 3 * 2 = 18 models, since the third covariate is 0/1. A cache of 100 can
    // hold them all, while one of 2 is small enough to force evictions and refusals.
    for (int nCache : {100, 2}) {
      // Length 0 checks the empty record and 1 the shortest chain; 997 is a prime, so it does not
      // split into equal batches of more than one iteration.
      for (int length : {0, 1, 10, 997}) {
        SearchOptions options;
        options.startModel = {0, 0, 0};
        options.chainlength = length;
        options.nCache = nCache;
        options.nModels = nCache;
        options.printSummary = false;
        // The seed is set again before the second search, so both chains see the same random
        // numbers. Recording visits must not draw any itself, or the two would drift apart.
        setSeed(5);
        ModelCache cache(nCache);
        ChainVisits visits;
        stochasticSearch(space, prior, options, evaluator, false, cache, &visits);
        // The same chain without the record: the same cache, hit for hit.
        setSeed(5);
        ModelCache plain(nCache);
        stochasticSearch(space, prior, options, evaluator, false, plain);
        expect_true(cache.size() == plain.size());
        // Models are paired through their sorted configurations rather than through slot numbers,
        // so the comparison does not depend on which slot holds which model.
        const std::vector<int> a = cache.byConfiguration();
        const std::vector<int> b = plain.byConfiguration();
        for (std::size_t k = 0; k < a.size(); ++k) {
          expect_true(cache.config(a[k]) == plain.config(b[k]));
          expect_true(cache.info(a[k]).hits == plain.info(b[k]).hits);
        }
        // One slot more than the three degrees of the space.
        expect_true(visits.nSlots == 4);
        double batchTotal = 0.0;
        for (double b : visits.batchLength) batchTotal += b;
        // Visit counts are whole numbers, which doubles of this size hold exactly, so the sums can
        // be compared with == here and below.
        expect_true(batchTotal == length);
        for (int j = 0; j < 3; ++j) {
          double slots = 0.0, included = 0.0, smooth = 0.0;
          // slotTime is laid out with the covariate running fastest, three per slot. The batch
          // arrays below instead have the batch running fastest, nBatches per covariate.
          for (int k = 0; k < visits.nSlots; ++k) slots += visits.slotTime[j + 3 * k];
          for (int m = 0; m < visits.nBatches; ++m) {
            included += visits.includedTime[m + j * visits.nBatches];
            smooth += visits.smoothTime[m + j * visits.nBatches];
            expect_true(visits.includedTime[m + j * visits.nBatches] <=
                        visits.batchLength[m]);
          }
          // In each iteration a covariate sits in exactly one slot, so its slot times add up to
          // the chain length.
          expect_true(slots == length);
          // Slots 1 and 2 are the included degrees, 2 the smooth one.
          expect_true(included == visits.slotTime[j + 3] + visits.slotTime[j + 6]);
          expect_true(smooth == visits.slotTime[j + 6]);
          // With a cache that never fills, the hits count the same visits.
          if (nCache == 100) {
            double hitsIncluded = 0.0;
            for (int slot = 0; slot < static_cast<int>(cache.size()); ++slot) {
              // Hits are weighted by whether covariate j is in the model, which turns visits per
              // model into visits per covariate.
              if (cache.config(slot)[j] > 0) hitsIncluded += cache.info(slot).hits;
            }
            expect_true(hitsIncluded == included);
          }
        }
        // The binary third covariate is flipped by every single move on it.
        double flips = 0.0;
        for (int m = 0; m < visits.nBatches; ++m) {
          flips += visits.flipCount[m + 2 * visits.nBatches];
          // flipSum adds up one probability per flip, each at most 1, so it cannot exceed the
          // number of flips.
          expect_true(visits.flipSum[m + 2 * visits.nBatches] <=
                      visits.flipCount[m + 2 * visits.nBatches]);
          // Index m alone is covariate 0, which is continuous and so has no flips recorded.
          expect_true(visits.flipCount[m] == 0.0);
        }
        // An iteration makes at most one flip.
        expect_true(flips <= length);
        // Under the flat prior its conditional inclusion probability is
        // 1 / (1 + exp(0.7)) whatever the other covariates are.
        double flipSum = 0.0;
        for (int m = 0; m < visits.nBatches; ++m) {
          flipSum += visits.flipSum[m + 2 * visits.nBatches];
        }
        // The bound grows with the number of terms added, and the 1 keeps it positive when there
        // were no flips, as for length 0, where both sides are 0.
        expect_true(std::fabs(flipSum - flips / (1.0 + std::exp(0.7))) <=
                    1e-12 * (1.0 + flips));
        // Integer division: 997 gives 498 late iterations and a chain of length 1 gives none.
        expect_true(visits.lateIterations == length / 2);
        expect_true(visits.lateNew <= visits.lateIterations);
      }
    }
  }
}

context("Model cache look-ups") {
  test_that("look-ups find exactly the models held, through insertions and evictions") {
    // Long configurations, almost all 0, that share long prefixes.
    const int p = 60;
    // Keeps all models offered, including duplicates, refused ones and those evicted later, so
    // that misses are checked as well as hits.
    std::vector<ModelPar> seen;
    ModelCache cache(25);
    // The slot holding a configuration, by a scan of every slot.
    auto scan = [&cache](const ModelPar& m) {
      for (int slot = 0; slot < static_cast<int>(cache.size()); ++slot) {
        if (m.config == cache.config(slot)) return slot;
      }
      return -1;
    };
    unsigned state = 7;
    auto next = [&state]() {
      // A small linear congruential generator that wraps modulo 2^32. The low bits of such a
      // generator repeat quickly, so the 15 bits from position 16 up are used, giving 0 to 32767.
      state = state * 1103515245u + 12345u;
      return (state >> 16) & 0x7fff;
    };
    for (int r = 0; r < 400; ++r) {
      std::vector<double> config(p, 0.0);
      // Only the last six positions are ever set, so the first 54 entries agree in all models.
      // That leaves 18 models with one entry and 75 with two, 93 at most, so 400 insertions repeat
      // many of them and still overfill a cache of 25.
      config[p - 1 - next() % 6] = 1 + next() % 3;
      if (next() % 2) config[p - 1 - next() % 6] = 1;
      ModelPar model(config);
      // Values from -99.9 to 0 in steps of 0.1, coarse enough for ties between different models.
      const double logPost = -static_cast<double>(next() % 1000) / 10.0;
      cache.insert(model, ModelInfo(logPost, 0.0));
      seen.push_back(model);
      expect_true(cache.size() <= 25);
      // One expectation per insertion over every model seen so far.
      bool consistent = true;
      for (const ModelPar& m : seen) {
        ModelInfo info(0.0, 0.0);
        const bool found = cache.getModelInfo(m, info);
        const int slot = scan(m);
        // Three routes must agree: getModelInfo with the scan on whether the model is held, the
        // stored logPost with the slot's, and find with the scan's slot. The !found test comes
        // first so that info is not asked for slot -1.
        consistent = consistent && found == (slot >= 0) &&
                     (!found || info.logPost == cache.info(slot).logPost) &&
                     cache.find(m, ModelCache::hashOf(m.config),
                                ModelCache::nonZeroCount(m.config)) == slot;
      }
      expect_true(consistent);
    }
    // A configuration written with -0 is the same model.
    ModelPar held(cache.config(0));
    // -0.0 equals 0.0 but has another sign bit, so a hash taken over the raw bytes would miss the
    // model. The look-ups have to treat the two alike.
    for (double& x : held.config) {
      if (x == 0) x = -0.0;
    }
    ModelInfo info(0.0, 0.0);
    expect_true(cache.getModelInfo(held, info));
    expect_true(cache.incrementFrequency(held));
    // One hit after one increment: inserting a model does not itself count as a visit.
    expect_true(cache.info(0).hits == 1);
    // Slots in the lexicographic order of the whole configurations, with
    // negative entries among them.
    ModelCache mixed(100);
    std::vector<std::vector<double>> configs;
    for (int r = 0; r < 80; ++r) {
      std::vector<double> config(p, 0.0);
      for (int k = 0; k < 3; ++k) {
        // Entries run from -1 to 3, and a draw of 1 writes 0. Positions may coincide, so a
        // configuration has up to three non-zero entries and repeats are possible.
        config[next() % p] = static_cast<double>(next() % 5) - 1.0;
      }
      // insert reports whether the model was taken, so duplicates stay out of the reference list.
      // At most 80 models go into 100 places, so nothing is evicted.
      if (mixed.insert(ModelPar(config), ModelInfo(-1.0 * r, 0.0))) configs.push_back(config);
    }
    std::vector<std::vector<double>> sorted = configs;
    std::sort(sorted.begin(), sorted.end());
    std::vector<std::vector<double>> read;
    for (int slot : mixed.byConfiguration()) read.push_back(mixed.config(slot));
    expect_true(read == sorted);
    expect_true(mixed.size() == configs.size());
    // A model already held is not inserted twice.
    const std::size_t size = cache.size();
    // The offered logPost of 1000 beats all those held, which shows that a duplicate is refused
    // before quality is considered. The copy still carries its -0.0 entries.
    expect_false(cache.insert(held, ModelInfo(1e3, 0.0)));
    expect_true(cache.size() == size);
  }
}

context("Model configurations") {
  test_that("configurations order lexicographically on config alone") {
    // Where one configuration is a prefix of the other, the shorter one comes first, as with
    // std::vector.
    expect_true(modelOf({0, 2}) < modelOf({0, 2, 0}));
    expect_false(modelOf({0, 2, 0}) < modelOf({0, 2}));
    expect_true(modelOf({0, 3}) < modelOf({1, 0}));
    ModelPar a = indexed({1, 2}, {0, 1, 2});
    ModelPar b({1, 2});
    expect_false((a < b || b < a));  // degIndex plays no part
  }

  test_that("grid positions, with the grid's length for values off it") {
    // Degree 5 is not in the grid of four values and so gets index 4, one past the last valid
    // position.
    const ModelPar m = indexed({0, 8, 1, 4, 5}, {0, 1, 4, 8});
    expect_true((m.degIndex == std::vector<int>{0, 3, 1, 2, 4}));
  }

  test_that("print and conversion to a list") {
    expect_true(modelOf({0, 1, 3}).print() ==
                "\nmodel with the following degrees of freedom:\n0 1 3 \n");
    // Fractional degrees print without padding zeros, and each number is followed by a space, the
    // last one too.
    expect_true(modelOf({2.5, 0}).print() ==
                "\nmodel with the following degrees of freedom:\n2.5 0 \n");
    const ModelInfo info(-10.0, -2.0);
    // logPost is the sum of the two arguments, -10 + -2.
    expect_true(info.logPost == -12.0);
    // The argument is the log normalising constant, and post is exp(logPost - constant): exp(-12 +
    // 12) = 1 here.
    const Rcpp::List same = info.convert2list(-12.0L);
    expect_true(Rcpp::as<double>(same["post"]) == 1.0);
    // exp(-12 - 788) = exp(-800) lies below the smallest positive double, so the value that
    // reaches R is exactly 0.
    const Rcpp::List far = info.convert2list(788.0L);
    expect_true(Rcpp::as<double>(far["post"]) == 0.0);
    const Rcpp::CharacterVector names = same.names();
    expect_true((names[0] == "logMargLik" && names[1] == "logPrior" &&
                 names[2] == "post" && names[3] == "hits"));
  }
}

context("Model priors") {
  test_that("the prior read at the included covariates alone has the bits of the whole") {
    // 40 covariates, every fourth one 0/1; degrees 0, 1, 2, 3, 5 and, for
    // the grids of their own, each covariate's grid a subset that starts
    // 0, 1. Random models with few included covariates, the null model
    // among them, for every prior with and without the grids.
    const int p = 40;
    const std::vector<int> degrees = {0, 1, 2, 3, 5};
    // Positions into degrees, not degrees themselves: position 4 stands for degree 5. The grids
    // below are in positions as well.
    const std::vector<int> common = {0, 1, 2, 3, 4};  // grid positions
    std::vector<bool> continuous(p);
    for (int j = 0; j < p; ++j) continuous[j] = j % 4 != 3;
    std::vector<std::vector<int>> grids(p);
    for (int j = 0; j < p; ++j) {
      grids[j] = {0, 1};
      if (continuous[j]) {
        for (int k = 2; k < 5; ++k) {
          // Among k = 2, 3, 4 exactly one makes j + k a multiple of 3, so each continuous
          // covariate loses one degree and keeps a grid of four positions. Covariate 0 loses k = 3
          // and has {0, 1, 2, 4}.
          if ((j + k) % 3 != 0) grids[j].push_back(k);
        }
      }
    }
    std::uint64_t state = 5;
    auto draw = [&state](int bound) {
      // A 64-bit congruential generator reduced from its upper bits, as the lower ones have short
      // periods. bound must be positive, or the remainder divides by zero.
      state = state * 6364136223846793005ULL + 1442695040888963407ULL;
      return static_cast<int>((state >> 33) % static_cast<std::uint64_t>(bound));
    };
    for (const char* type : {"exponential", "independent", "dependent", "dep.linear", "uniform"}) {
      for (bool own : {false, true}) {
        ModelPrior prior(p, 4, 3, continuous, type);
        if (own) prior.setGrids(grids);
        bool same = true;
        for (int r = 0; r < 300; ++r) {
          std::vector<double> config(p, 0.0);
          // The first round is the null model. The others make 1 to 6 draws, and since a covariate
          // can be drawn twice, fewer may end up included.
          const int size = r == 0 ? 0 : 1 + draw(6);
          for (int t = 0; t < size; ++t) {
            const int j = draw(p);
            const std::vector<int>& grid = own ? grids[j] : common;
            const int top = continuous[j] ? static_cast<int>(grid.size()) : 2;
            // 1 + draw(top - 1) skips position 0, so a drawn covariate is always included. For a
            // 0/1 covariate top is 2, draw(1) is 0 and the degree is 1. For covariate 0 with its
            // own grid {0, 1, 2, 4}, a draw of 2 gives position 4 and so degree 5.
            config[j] = degrees[grid[1 + draw(top - 1)]];
          }
          ModelPar model(config);
          // Indices refer to the common degrees even when the prior has grids of its own.
          model.compDegIndex(degrees);
          const double whole = prior.getLogPrior(model);
          const double sparse = prior.getLogPriorAt(model, ModelCache::nonZeroPositions(config));
          // Comparing bytes is stricter than ==, which would accept 0.0 for -0.0. Both routes
          // therefore have to add the same terms with the same rounding.
          same = same && std::memcmp(&whole, &sparse, sizeof whole) == 0;
        }
        expect_true(same);
      }
    }
  }

  const std::vector<int> grid = {0, 1, 2, 3};
  const double LOG2 = std::log(2.0);

  test_that("exponential and independent priors") {
    const ModelPrior expo(3, 3, 2, {true, true, true}, "exponential");
    // The log prior is -2 per degree of freedom: -2 * (0 + 1 + 3) = -8.
    expect_true(expo.getLogPrior(modelOf({0, 1, 3})) == -8.0);
    const ModelPrior expo2(2, 3, 2, {true, true}, "exponential");
    // Fractional degrees count by their whole part: 2.5 and 2.5 give 2 + 2 = 4, hence -8 and not
    // -10.
    expect_true(expo2.getLogPrior(modelOf({2.5, 2.5})) == -8.0);

    const ModelPrior indep(3, 3, 2, {true, true, true}, "independent");
    const double got = indep.getLogPrior(indexed({0, 1, 3}, grid));
    // Being left out has probability 1/2, and the other half is shared equally by the three
    // non-zero degrees, 0.5 / 3 each. The model has one covariate out and two in.
    expect_true(std::fabs(got - (-LOG2 + 2 * std::log(0.5 / 3))) < 1e-14);
  }

  test_that("dependent and dep.linear priors") {
    const ModelPrior dep(3, 3, 2, {true, true, false}, "dependent");
    // The number of included covariates is uniform on 0 to 3, and there is a single way to include
    // none, so the probability is 1/4.
    expect_true(std::fabs(dep.getLogPrior(indexed({0, 0, 0}, grid)) +
                          std::log(4.0)) < 1e-14);
    // Two included, one of them may be smooth.
    const double want = -lchoose(3, 2) - std::log(4.0) - std::log(3.0);
    expect_true(std::fabs(dep.getLogPrior(indexed({2, 0, 1}, grid)) - want) < 1e-12);

    const ModelPrior depLin(3, 3, 2, {true, true, true}, "dep.linear");
    // All included covariates linear: s = 0.
    const double allLinear = -lchoose(3, 2) - std::log(4.0) - std::log(3.0);
    expect_true(std::fabs(depLin.getLogPrior(indexed({1, 1, 0}, grid)) -
                          allLinear) < 1e-12);
    // On top of the linear case come 2 ways to pick the smooth covariate and 2 spline degrees for
    // it, so the probability is 1 / (3 * 4 * 2 * 3 * 2) = 1/144.
    const double oneSmooth = -lchoose(3, 2) - std::log(4.0) - lchoose(2, 1) -
                             std::log(3.0) - std::log(2.0);
    expect_true(std::fabs(depLin.getLogPrior(indexed({3, 1, 0}, grid)) -
                          oneSmooth) < 1e-12);
    // No spline degrees in the grid: linear models keep a finite prior.
    const ModelPrior noSpline(2, 1, 0, {true, true}, "dep.linear");
    expect_true(std::isfinite(noSpline.getLogPrior(indexed({1, 0}, {0, 1}))));
  }

  test_that("unknown names, including other letter case, give a flat prior") {
    const ModelPrior other(2, 3, 2, {true, true}, "Dependent");
    expect_true(other.getLogPrior(indexed({1, 2}, grid)) == 0.0);
  }

  test_that("the dependent priors sum to one over the model space") {
    for (const char* type : {"dependent", "dep.linear"}) {
      const ModelPrior prior(3, 3, 2, {true, false, true}, type);
      double total = 0;
      // Runs through all 4 * 2 * 4 = 32 models; the middle covariate is not continuous and stops
      // at 1. Degrees and grid positions coincide here because the grid is 0, 1, 2, 3.
      for (int a = 0; a < 4; ++a)
        for (int b = 0; b < 2; ++b)
          for (int c = 0; c < 4; ++c)
            total += std::exp(prior.getLogPrior(
                indexed({double(a), double(b), double(c)}, grid)));
      expect_true(std::fabs(total - 1.0) < 1e-12);
    }
  }
}

context("Model cache") {
  test_that("a full cache refuses models no better than its worst") {
    ModelCache cache(2);
    expect_true(cache.insert(modelOf({1}), ModelInfo(-5, 0)));
    expect_true(cache.insert(modelOf({2}), ModelInfo(-3, 0)));
    // A tie with the worst model, -5, is not enough to get in; the next offer of -4 is strictly
    // better and replaces {1}.
    expect_false(cache.insert(modelOf({3}), ModelInfo(-5, 0)));
    expect_true(cache.size() == 2u);
    expect_true(cache.insert(modelOf({4}), ModelInfo(-4, 0)));
    ModelInfo info(0, 0);
    expect_false(cache.getModelInfo(modelOf({1}), info));  // evicted
    expect_true(cache.getModelInfo(modelOf({4}), info));
    expect_true(info.logPost == -4);
    // A duplicate never evicts anything.
    expect_false(cache.insert(modelOf({2}), ModelInfo(10, 0)));
    expect_true(cache.size() == 2u);
    expect_true(cache.getModelInfo(modelOf({4}), info));
  }

  test_that("ties rank the later model first and hits count visits") {
    ModelCache cache(10);
    cache.insert(modelOf({1, 0}), ModelInfo(-1, 0));
    cache.insert(modelOf({0, 1}), ModelInfo(-1, 0));
    cache.incrementFrequency(modelOf({0, 1}));
    cache.incrementFrequency(modelOf({0, 1}));
    cache.incrementFrequency(modelOf({5, 5}));  // not cached: nothing happens
    const long double lnc = cache.getLogNormConstant();
    // Two models with logPost -1 give log(2 * exp(-1)) = -1 + log 2, and each then has posterior
    // probability 0.5.
    expect_true(std::fabs(static_cast<double>(lnc) - (-1 + std::log(2.0))) < 1e-14);
    // Asking for five of two models returns just the two held.
    const Rcpp::List best = cache.getListOfBestModels(5, lnc);
    expect_true(best.size() == 2);
    const Rcpp::List first = best[0];
    const Rcpp::NumericVector config = first["configuration"];
    expect_true((config[0] == 0 && config[1] == 1));
    const Rcpp::List info = first["information"];
    expect_true(Rcpp::as<int>(info["hits"]) == 2);
    expect_true(std::fabs(Rcpp::as<double>(info["post"]) - 0.5) < 1e-15);
    expect_true(cache.getListOfBestModels(0, lnc).size() == 0);
  }

  test_that("the best models are ranked alike before and after the cache first fills") {
    // The same models into a cache that never fills and into one that
    // fills with the last of them and is then offered one more (refused),
    // which ranks its slots: the best models agree, ties included (the later
    // model first), and where logPost is not a number too. Without it they
    // are the models by logPost, of equal ones the later.
    const int N = 60;
    for (bool withNaN : {false, true}) {
      ModelCache open(1000), full(N);
      std::vector<double> logPost;
      for (int r = 0; r < N; ++r) {
        // Sixty models share nine values, 0 to -8, so ties are plentiful. The NaNs fall on r = 5,
        // 22, 39 and 56.
        const double value = (withNaN && r % 17 == 5) ? NAN : -static_cast<double>((r * 7) % 9);
        const ModelInfo info(value, 0.0);
        expect_true(open.insert(modelOf({static_cast<double>(r), 1.0}), info));
        expect_true(full.insert(modelOf({static_cast<double>(r), 1.0}), info));
        logPost.push_back(value);
      }
      // The configuration repeats model 0, so it is refused whatever its logPost, and both caches
      // go on holding the same 60 models.
      expect_false(full.insert(modelOf({0.0, 1.0}), ModelInfo(10.0, 0.0)));
      // Covers none, one, some, all and more than all; beyond N the result stays at N models.
      for (int n : {0, 1, 7, N, N + 5}) {
        const std::vector<int> a = open.best(n), b = full.best(n);
        expect_true(a == b);
        expect_true(static_cast<int>(a.size()) == std::min(n, N));
        // The reference is skipped with NaN values because > is then no strict weak ordering,
        // which std::stable_sort requires. The two caches are still compared with each other.
        if (!withNaN) {
          std::vector<int> order(N);
          // Starting from the latest model, the stable sort leaves equal values in that order,
          // which is the tie rule. Model r is expected in slot r, so model numbers can be compared
          // with slots.
          for (int r = 0; r < N; ++r) order[r] = N - 1 - r;
          std::stable_sort(order.begin(), order.end(),
                           [&logPost](int x, int y) { return logPost[x] > logPost[y]; });
          order.resize(std::min(n, N));
          expect_true(a == order);
        }
      }
    }
  }

  test_that("inclusion probabilities over the cached models") {
    ModelCache single(3);
    single.insert(modelOf({2, 0, 1}), ModelInfo(-7, -1));
    const Rcpp::List one = single.getInclusionProbs(single.getLogNormConstant(), 3);
    const Rcpp::NumericVector inc = one["included"], smooth = one["smooth"];
    // A single model has weight 1 whatever its logPost, so the probabilities are exactly 0 or 1.
    // Smooth means a degree above 1: covariate 0 with degree 2 counts, covariate 2 with degree 1
    // is merely included.
    expect_true((inc[0] == 1 && inc[1] == 0 && inc[2] == 1));
    expect_true((smooth[0] == 1 && smooth[1] == 0 && smooth[2] == 0));

    ModelCache cache(3);
    // The weights 0.2, 0.3 and 0.5 already sum to 1. Covariate 0 is in the first two models, 0.2 +
    // 0.3 = 0.5, covariate 1 in the last two, 0.3 + 0.5 = 0.8, and only the first model has a
    // smooth term.
    cache.insert(modelOf({2, 0}), ModelInfo(std::log(0.2), 0));
    cache.insert(modelOf({1, 1}), ModelInfo(std::log(0.3), 0));
    cache.insert(modelOf({0, 1}), ModelInfo(std::log(0.5), 0));
    const Rcpp::List probs = cache.getInclusionProbs(cache.getLogNormConstant(), 2);
    const Rcpp::NumericVector i2 = probs["included"], s2 = probs["smooth"];
    expect_true(std::fabs(i2[0] - 0.5) < 1e-15);
    expect_true(std::fabs(i2[1] - 0.8) < 1e-15);
    expect_true(std::fabs(s2[0] - 0.2) < 1e-15);
    expect_true(s2[1] == 0.0);
  }
}

context("Normal marginal likelihood") {
  test_that("cross-product evaluation equals the step-by-step algorithm") {
    for (const char* prior : {"hyper-g", "hyper-g/n"}) {
      const ModelData data(randomData(150, 4, 6, prior));
      // The set covers the null model, purely linear ones, mixtures, all covariates smooth, and
      // the degrees 2.5 and 3.3, which are not in the grid.
      const std::vector<std::vector<double>> configs = {
          {0, 0, 0, 0}, {1, 0, 0, 0}, {1, 1, 0, 1}, {2, 0, 0, 0},
          {3, 1, 0, 4}, {2.5, 0, 1, 0}, {4, 4, 4, 4}, {0, 3.3, 0, 2}};
      for (const auto& c : configs) {
        double r2Fast = -1, r2Step = -1;
        const double fast = data.getLogMargLik(ModelPar(c), r2Fast);
        const double step = data.getLogMargLikStepwise(ModelPar(c), r2Step);
        // The two routes round differently, so they agree to a relative bound and not bit for bit;
        // R2 lies on a fixed scale and gets an absolute one.
        expect_true(std::fabs(fast - step) <= 1e-10 * std::fabs(step));
        expect_true(std::fabs(r2Fast - r2Step) <= 1e-10);
      }
    }
  }

  test_that("unidentifiable models are not a number") {
    // Four observations against four covariates: with the intercept the full model has five
    // coefficients, the one with three covariates exactly four.
    Rcpp::List list = randomData(4, 4, 2, "hyper-g");
    const ModelData small(list);
    double R2 = 0.25;
    expect_true(std::isnan(small.getLogMargLik(ModelPar({1, 1, 1, 1}), R2)));  // n < p + 1
    expect_true(R2 == 0.25);  // left unassigned
    // n = p + 1: an exact fit whose Bayes factor is 1 under either prior.
    const double saturated = small.getLogMargLik(ModelPar({1, 1, 1, 0}), R2);
    // What remains is the null model's term, -(n - 1) / 2 * log(sumSquaresY), with n = 4 and so
    // the factor 1.5.
    expect_true(std::fabs(saturated + 1.5 * std::log(small.sumSquaresY)) < 1e-12);
    expect_true(std::fabs(R2 - 1.0) < 1e-10);
    const double twoCovs = small.getLogMargLik(ModelPar({1, 1, 0, 0}), R2);
    expect_true(std::isfinite(twoCovs));

    // A linear design with a dependent column.
    Rcpp::List collinear = randomData(60, 3, 3, "hyper-g");
    Rcpp::NumericMatrix X = collinear["X"];
    // X wraps the matrix stored in the list rather than a copy, so this changes the list itself.
    // It has to happen before ModelData is built from it.
    for (int i = 0; i < 60; ++i) X(i, 2) = X(i, 0) - 2.0 * X(i, 1);
    const ModelData dep(collinear);
    expect_true(std::isnan(dep.getLogMargLik(ModelPar({1, 1, 1}), R2)));
    // The third covariate's linear part stays in the model when it is smooth, so the dependence
    // remains. Leaving the covariate out, as in the next check, removes it.
    expect_true(std::isnan(dep.getLogMargLik(ModelPar({1, 1, 3}), R2)));
    expect_true(std::isfinite(dep.getLogMargLik(ModelPar({1, 1, 0}), R2)));
  }

  test_that("data lists that do not fit are errors, not reads out of bounds") {
    Rcpp::List shortY = randomData(30, 2, 3, "hyper-g");
    shortY["y"] = Rcpp::NumericVector(29);
    expect_error(ModelData{shortY});
    Rcpp::List badZ = randomData(30, 2, 3, "hyper-g");
    Rcpp::List zs = badZ["Z.list"];
    // zs refers to the same R list as badZ, so replacing its element changes badZ too. The basis
    // now has 2 columns where dimSplineBasis says 3.
    zs[1] = Rcpp::NumericMatrix(30, 2);
    expect_error(ModelData{badZ});
    Rcpp::List badGrid = randomData(30, 2, 3, "hyper-g");
    // This grid has no degree 1, the linear effect, and is rejected when the data are read.
    badGrid["degrees"] = Rcpp::IntegerVector::create(0, 2, 3);
    expect_error(ModelData{badGrid});
    Rcpp::List fewRho = randomData(30, 2, 3, "hyper-g");
    // Construction succeeds here; the errors below come from the evaluation, which checks each
    // model against the data.
    const ModelData data(fewRho);
    double R2 = 0;
    expect_error(data.getLogMargLik(ModelPar({5, 0}), R2));  // rho.list has 3
    expect_error(data.getLogMargLik(ModelPar({1}), R2));     // too short
  }
}

context("Slot index") {
  test_that("slots are found under their hashes through insertions and removals") {
    // Hashes from a few values, most of them sharing their top bits, so
    // that runs of probes collide and wrap around, and several slots share
    // a hash; checked against a multimap after every step.
    SlotIndex index;
    std::multimap<std::uint64_t, int> oracle;
    std::uint64_t state = 99;
    auto draw = [&state](std::uint64_t bound) {
      state = state * 6364136223846793005ULL + 1442695040888963407ULL;
      return (state >> 33) % bound;
    };
    const std::uint64_t top = ~static_cast<std::uint64_t>(0);
    auto hashOf = [&]() {
      const std::uint64_t k = draw(40);
      // Thirty of the forty hashes are the largest 64-bit values, so their probe runs begin at the
      // end of the table and wrap. For k from 30 to 39, k << 58 puts k into the top six bits,
      // which spreads these hashes out.
      return k < 30 ? (top - k) : (k << 58) + k;
    };
    int next = 0;
    bool consistent = true;
    for (int t = 0; t < 5000; ++t) {
      // Two steps in three insert, so the index grows by about one slot in three steps, to well
      // over the 100 checked at the end. An empty oracle forces an insertion, which also keeps
      // draw(oracle.size()) from a zero bound.
      if (oracle.empty() || draw(3) > 0) {
        const std::uint64_t h = hashOf();
        index.insert(h, next);
        oracle.emplace(h, next);
        // Slot numbers are not reused, so a slot left behind by a removal cannot pass for a newer
        // one.
        ++next;
      } else {
        auto it = oracle.begin();
        std::advance(it, static_cast<long>(draw(oracle.size())));
        // Several slots may share a hash, so erase needs the slot as well to remove the right
        // entry.
        index.erase(it->first, it->second);
        oracle.erase(it);
      }
      consistent = consistent && index.size() == oracle.size();
      for (int k = 0; k < 40; ++k) {
        const std::uint64_t h = k < 30 ? (top - k) : (static_cast<std::uint64_t>(k) << 58) + k;
        std::vector<int> found, expected;
        // The callback decides whether a slot is the one wanted. Answering false each time makes
        // find go through all slots under the hash, and its return value is ignored.
        index.find(h, [&found](int slot) {
          found.push_back(slot);
          return false;
        });
        auto range = oracle.equal_range(h);
        for (auto it = range.first; it != range.second; ++it) expected.push_back(it->second);
        // Neither container promises an order for slots with equal hashes, so both lists are
        // sorted before the comparison.
        std::sort(found.begin(), found.end());
        std::sort(expected.begin(), expected.end());
        consistent = consistent && found == expected;
        if (!expected.empty()) {
          const int wanted = expected.back();
          // With a callback that accepts one particular slot, find must return that slot even when
          // others share its hash and come first.
          consistent = consistent &&
                       index.find(h, [wanted](int slot) { return slot == wanted; }) == wanted;
        }
      }
    }
    expect_true(consistent);
    expect_true(oracle.size() > 100u);
  }
}

context("Pair table") {
  test_that("stored pairs are found with their values, in the dense and the hashed table") {
    // Sides of 40 x 70 give the dense table, 300 x 5000 and 3 x 200000 the
    // hashed one; the pairs are drawn at random, with repeats, and the
    // hashed tables grow many times over.
    const std::vector<std::pair<int, int>> sides = {{40, 70}, {300, 5000}, {3, 200000}};
    for (const auto& side : sides) {
      PairTable<double> table;
      table.init(side.first, side.second);
      // The second, larger side decides the layout: 70 gives the dense table, 5000 and 200000 the
      // hashed one.
      expect_true(table.isDense() == (side.second <= PairTable<double>::DENSE_SIDE));
      std::map<std::pair<int, int>, double> oracle;
      std::uint64_t state = 12345;
      auto draw = [&state](int bound) {
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        return static_cast<int>((state >> 33) % static_cast<std::uint64_t>(bound));
      };
      // The second round works on the same table after clear, so leftovers of the first would
      // show.
      for (int round = 0; round < 2; ++round) {
        for (int t = 0; t < 6000; ++t) {
          const int i = draw(side.first), j = draw(side.second);
          // The quarter makes the values of the two rounds differ, 10 against 10.25 at t = 10, so
          // a value surviving from the first round is noticed.
          const double value = t + 0.25 * round;
          const double* found = table.find(i, j);
          auto known = oracle.find({i, j});
          expect_true((found == nullptr) == (known == oracle.end()));
          if (found != nullptr) expect_true(*found == known->second);
          // Unknown pairs are stored, and at every third step a known pair is overwritten. That
          // must replace the value and leave the size as it was, which the size check confirms.
          // found is not used after put, which may move the table's storage.
          if (t % 3 == 0 || found == nullptr) {
            table.put(i, j, value);
            oracle[{i, j}] = value;
          }
          expect_true(table.size() == oracle.size());
        }
        for (const auto& entry : oracle) {
          const double* found = table.find(entry.first.first, entry.first.second);
          expect_true(found != nullptr);
          if (found != nullptr) expect_true(*found == entry.second);
        }
        // Pairs never stored are not found.
        for (int i = 0; i < side.first; i += 7) {
          for (int j = 0; j < side.second; j += 97) {
            // Some of the pairs on this coarse grid were stored, so the oracle says which answer
            // is right for each.
            expect_true((table.find(i, j) != nullptr) == (oracle.count({i, j}) == 1));
          }
        }
        table.clear();
        oracle.clear();
        expect_true(table.size() == 0);
        expect_true(table.find(side.first - 1, side.second - 1) == nullptr);
      }
    }
  }
}

context("Additive design") {
  test_that("cross-products of a design beyond the dense tables equal direct products") {
    // 150 covariates: the tables of pairs are hashed.
    Rcpp::List list = randomData(60, 150, 4, "hyper-g");
    const AdditiveDesign design(list);
    for (int round = 0; round < 2; ++round) {
      for (int i = 0; i < 150; i += 3) {
        for (int j = i; j < 150; j += 5) {
          const arma::mat& Zi = design.zMatrices[i];
          const arma::mat& Zj = design.zMatrices[j];
          // The constructor copies the 16 values from the design's storage, column by column, so
          // zz stays valid whatever later calls do to the cache.
          const arma::mat zz(design.splineCross(i, j), 4, 4);
          expect_true(arma::abs(zz - Zi.t() * Zj).max() < 1e-12);
          const arma::vec zx(design.splineLinearCross(j, i), 4);
          expect_true(arma::abs(zx - Zj.t() * design.X.col(i)).max() < 1e-12);
          // Compared exactly, not within a bound: linearCross must match a direct ddot on the two
          // columns bit for bit, with its own arguments given the other way round.
          expect_true(design.linearCross(j, i) ==
                      blas::ddot(60, design.X.colptr(i), 1, design.X.colptr(j), 1));
        }
      }
      // A budget of 0 empties the cache, so the second round has to form all the products again.
      design.trimCache(0);
      expect_true(design.cachedDoubles() == 0);
    }
  }

  test_that("cross-products formed on demand equal direct products, also after a trim") {
    Rcpp::List list = randomData(80, 5, 4, "hyper-g");
    // Shares the list's own storage, so the zero matrix set next is what both designs read.
    Rcpp::List zs = list["Z.list"];
    zs[3] = Rcpp::NumericMatrix(80, 4);  // a covariate without a basis
    const AdditiveDesign design(list);
    const arma::vec w = arma::linspace(0.5, 2.0, 80);
    // With weights, each product has the diagonal matrix of w in the middle, Zi' W Zj, and the
    // linear ones are weighted sums over the observations.
    const AdditiveDesign weighted(list, &w);
    expect_true((design.hasBasis == std::vector<bool>{true, true, true, false, true}));
    for (int round = 0; round < 2; ++round) {
      for (int i = 0; i < 5; ++i) {
        for (int j = i; j < 5; ++j) {
          const arma::mat& Zi = design.zMatrices[i];
          const arma::mat& Zj = design.zMatrices[j];
          const arma::mat zz(design.splineCross(i, j), 4, 4);
          expect_true(arma::abs(zz - Zi.t() * Zj).max() < 1e-12);
          const arma::mat wzz(weighted.splineCross(i, j), 4, 4);
          expect_true(arma::abs(wzz - Zi.t() * arma::diagmat(w) * Zj).max() < 1e-12);
          const arma::vec zx(design.splineLinearCross(i, j), 4);
          expect_true(arma::abs(zx - Zi.t() * design.X.col(j)).max() < 1e-12);
          // The indices are given as (j, i) here and as (i, j) for the weighted design, so both
          // orders are exercised.
          expect_true(std::fabs(design.linearCross(j, i) -
                                arma::dot(design.X.col(i), design.X.col(j))) < 1e-12);
          expect_true(std::fabs(weighted.linearCross(i, j) -
                                arma::dot(design.X.col(i) % w, design.X.col(j))) < 1e-12);
        }
      }
      expect_true(design.cachedDoubles() > 0);
      // The budget is counted in doubles, 2^20 of them, far above what 4 x 4 blocks for five
      // covariates take up.
      design.trimCache(1u << 20);  // within the budget: kept
      expect_true(design.cachedDoubles() > 0);
      design.trimCache(0);
      expect_true(design.cachedDoubles() == 0);
    }
  }

  test_that("a normal evaluation after the cache is trimmed gives the same value") {
    const ModelData data(randomData(120, 4, 5, "hyper-g/n"));
    const std::vector<std::vector<double>> configs = {
        {2, 1, 0, 3}, {0, 4, 4, 1}, {1, 1, 1, 1}, {3, 0, 2, 0}};
    std::vector<double> first;
    double R2 = 0;
    for (const auto& c : configs) first.push_back(data.getLogMargLik(ModelPar(c), R2));
    // Trimming works on a const object, as the cache is not part of the design's visible value.
    data.design.trimCache(0);
    for (std::size_t k = 0; k < configs.size(); ++k) {
      // Exact equality is intended: products formed again must have the same bits, or a model's
      // value would depend on when the cache was last trimmed.
      expect_true(data.getLogMargLik(ModelPar(configs[k]), R2) == first[k]);
    }
  }
}
