// Exhaustive and stochastic searches over a model space. They see a model's
// evaluation only through the ModelEvaluator contract and return native
// results; the entry points convert them to R objects.
#ifndef QUILLMOOR_MODELS_SEARCH_H
#define QUILLMOOR_MODELS_SEARCH_H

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

// The model-space Metropolis-Hastings chain; fills the bounded cache and
// prints the three summary lines (when options.printSummary). Returns the number of models to return
// (the smaller of nModels and the cache size).
int stochasticSearch(const SearchSpace& space, const ModelPrior& prior,
                     const SearchOptions& options,
                     const ModelEvaluator& evaluator, bool showBar,
                     ModelCache& cache);

}  // namespace quillmoor

#endif
