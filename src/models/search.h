// Exhaustive and stochastic searches over a model space. They see a model's
// evaluation only through the ModelEvaluator contract and return native
// results; the entry points convert them to R objects.
#ifndef QUILLMOOR_MODELS_SEARCH_H
#define QUILLMOOR_MODELS_SEARCH_H

#include <stdexcept>
#include <vector>

#include "models/evaluator.h"
#include "models/model_cache.h"
#include "models/model_par.h"
#include "models/model_prior.h"

namespace quillmoor {

// What a search needs to know of its data to move through the model space.
struct SearchSpace {
  int nCovs;
  std::vector<int> degrees;
  int nDegrees;
  std::vector<bool> continuous;
  std::vector<int> continuousCovs;
  int nContinuousCovs;
  // The grid positions each covariate may take, increasing, starting with
  // 0 and 1; empty when every covariate takes the common grid (0 and 1 for
  // one that may not be smooth). Set by setGrids, which sets rank too.
  std::vector<std::vector<int>> grids{};
  // rank[j][k]: the place of grid position k in grids[j], -1 when covariate
  // j may not take it.
  std::vector<std::vector<int>> rank{};

  bool perCovariate() const { return !grids.empty(); }
  // Sets grids and rank; an empty `grids` leaves the common grid.
  void setGrids(const std::vector<std::vector<int>>& grids_) {
    grids = grids_;
    rank.clear();
    if (grids.empty()) return;
    if (grids.size() != static_cast<std::size_t>(nCovs)) {
      throw std::invalid_argument("there must be one grid per covariate");
    }
    rank.assign(nCovs, std::vector<int>(nDegrees, -1));
    for (int j = 0; j < nCovs; ++j) {
      for (std::size_t r = 0; r < grids[j].size(); ++r) {
        const int k = grids[j][r];
        if (k < 0 || k >= nDegrees) {
          throw std::invalid_argument("a covariate's grid lies outside the degrees");
        }
        rank[j][k] = static_cast<int>(r);
      }
    }
  }
  // Whether covariate j may take grid position k (positions off the grid,
  // such as that of a value not in it, are never allowed).
  bool allows(int j, int k) const {
    if (k < 0 || k >= nDegrees) return false;
    if (perCovariate()) return rank[j][k] >= 0;
    return continuous[j] || k <= 1;
  }
  // The first covariate whose grid position in degIndex it may not take,
  // -1 when there is none.
  int firstOutside(const std::vector<int>& degIndex) const {
    for (int j = 0; j < nCovs; ++j) {
      if (!allows(j, degIndex[j])) return j;
    }
    return -1;
  }
};

// The search options of the model-space chain.
struct SearchOptions {
  std::vector<double> startModel;
  int chainlength;
  int nCache;
  int nModels;
  // The line feed after the chain and the three closing count lines.
  bool printSummary = true;
};

// A column-major integer matrix of configurations, one model per row, read
// in place; NA entries are R's NA_INTEGER.
struct ConfigurationMatrix {
  const int* values;
  int nRows;
  int nCols;
  int operator()(int row, int col) const {
    return values[row + static_cast<long>(col) * nRows];
  }
};

// One row per configuration, in row order.
struct ExhaustiveResult {
  std::vector<double> logMargLik, logPrior, post;
  std::vector<std::vector<double>> extras;  // extras[k][row]
  double logNormConst;
};

// Evaluates every row of the configuration matrix and normalises the
// posterior over them; a row that cannot be evaluated leaves every "post"
// not a number. Rows are screened by `screen`.
ExhaustiveResult exhaustiveSearch(const SearchSpace& space,
                                  const ModelPrior& prior,
                                  const ConfigurationMatrix& configurations,
                                  const ModelEvaluator& evaluator,
                                  bool showBar,
                                  const ScreenRule& screen = ScreenRule());

// What the chain records of its own states, whatever the cache keeps: the
// time each covariate spends at each position of its grid, its inclusion and
// smoothness time per batch of consecutive iterations (for batch-means
// standard errors), and the conditional inclusion probabilities of the
// covariates its single moves flip. A state counts once per iteration, after
// the iteration's move, as the cache's hits do.
struct ChainVisits {
  int nCovs = 0;
  int nSlots = 0;    // grid positions, then one for a value off the grid
  int nBatches = 0;
  // Iterations per batch; batches are consecutive and cover the chain.
  std::vector<double> batchLength;
  // slotTime[j + k * nCovs]: iterations covariate j spent at grid position k
  // (a covariate that may not be smooth: at 0 or 1, by its value).
  std::vector<double> slotTime;
  // batch-major per covariate: x[m + j * nBatches] for batch m.
  std::vector<double> includedTime, smoothTime;
  // For a covariate with two states, at each single move that proposes to
  // flip it: the probability that it is included given the other
  // covariates, from the two models' posteriors (sum and number of terms).
  std::vector<double> flipSum, flipCount;
  // Iterations in the second half of the chain, and those of them whose
  // state was not a cached model seen before (a first visit, or a model the
  // cache refused or dropped).
  double lateIterations = 0, lateNew = 0;
};

// Batches of about the square root of the chain length, at most this many.
constexpr int kMaxBatches = 1000;

// The model-space Metropolis-Hastings chain; fills the bounded cache and
// prints the three summary lines (when options.printSummary). Returns the number of models to return
// (the smaller of nModels and the cache size). With `visits`, records the
// chain's own visits there (at O(1) per accepted move and O(p) per batch).
int stochasticSearch(const SearchSpace& space, const ModelPrior& prior,
                     const SearchOptions& options,
                     const ModelEvaluator& evaluator, bool showBar,
                     ModelCache& cache, ChainVisits* visits = nullptr);

}  // namespace quillmoor

#endif
