// Exhaustive and stochastic searches over a model space, generic over how a
// model's log marginal likelihood is evaluated.
#ifndef QUILLMOOR_MODELS_SEARCH_H
#define QUILLMOOR_MODELS_SEARCH_H

#include <RcppArmadillo.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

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
};

// Reads "startModel", "chainlength", "nCache", "nModels" in this order.
SearchOptions readSearchOptions(SEXP options);

// Log marginal likelihood of a model; writes R2 where the model has one.
typedef std::function<double(const ModelPar&, double&)> Evaluator;

// Evaluates every row of the configuration matrix and normalises the
// posterior over them. Columns "R2" (if withR2), "logMargLik", "logPrior",
// "post".
Rcpp::DataFrame exhaustiveSearch(const SearchSpace& space,
                                 const ModelPrior& prior,
                                 const Rcpp::IntegerMatrix& configurations,
                                 const Evaluator& evaluate, bool withR2,
                                 bool showBar);

// The model-space Metropolis-Hastings chain with its bounded cache; returns
// the best cached models with the attributes "numVisited",
// "inclusionProbs" and "logNormConst".
Rcpp::List stochasticSearch(const SearchSpace& space, const ModelPrior& prior,
                            const SearchOptions& options,
                            const Evaluator& evaluate, bool showBar);

}  // namespace quillmoor

#endif
