// Entry points of the model searches (normal and generalised responses) and
// of the models-table aggregation.
// Only here do a search and a concrete evaluator meet; the results are
// turned into R objects here too.
#include <RcppArmadillo.h>

#include "boundary/convert.h"
#include "boundary/guard.h"
#include "glm/computation.h"
#include "glm/evaluator.h"
#include "glm/glm_data.h"
#include "models/aggregate.h"
#include "models/model_cache.h"
#include "models/model_prior.h"
#include "models/search.h"
#include "normal/dense_data.h"
#include "normal/evaluator.h"
#include "normal/model_data.h"

namespace {

using quillmoor::ModelEvaluator;
using quillmoor::ModelPrior;
using quillmoor::SearchSpace;

SearchSpace spaceOf(const quillmoor::ModelData& data) {
  return SearchSpace{data.nCovs,          data.degrees,
                     data.nDegrees,       data.continuousFlags,
                     data.continuousCovs, data.nContinuousCovs};
}

ModelPrior priorOf(const SearchSpace& space, SEXP priorType) {
  return ModelPrior(space.nCovs, space.nDegrees - 1, space.nDegrees - 2,
                    space.continuous, quillmoor::asString(priorType));
}

// Reads "startModel", "chainlength", "nCache", "nModels" in this order.
quillmoor::SearchOptions readSearchOptions(SEXP optionsR) {
  const Rcpp::List options = quillmoor::asList(optionsR);
  quillmoor::SearchOptions result;
  result.startModel = Rcpp::as<std::vector<double>>(Rcpp::NumericVector(
      quillmoor::getElement(options, "startModel")));
  result.chainlength =
      quillmoor::asInt(quillmoor::getElement(options, "chainlength"));
  result.nCache = quillmoor::asInt(quillmoor::getElement(options, "nCache"));
  result.nModels = quillmoor::asInt(quillmoor::getElement(options, "nModels"));
  return result;
}

// The data frame of an exhaustive search: "logMargLik", "logPrior", "post",
// preceded by the evaluator's extra quantities as columns or, where the
// table has a fixed set of columns, attached as the data frame
// "diagnostics".
SEXP exhaustiveFrame(const quillmoor::ExhaustiveResult& result,
                     const ModelEvaluator& evaluator, bool extrasAsColumns) {
  Rcpp::Function asDataFrame("as.data.frame");
  Rcpp::List columns, extras;
  for (int k = 0; k < evaluator.nExtras(); ++k) {
    if (extrasAsColumns) {
      columns[evaluator.extraName(k)] = Rcpp::wrap(result.extras[k]);
    } else {
      extras[evaluator.extraName(k)] = Rcpp::wrap(result.extras[k]);
    }
  }
  columns["logMargLik"] = Rcpp::wrap(result.logMargLik);
  columns["logPrior"] = Rcpp::wrap(result.logPrior);
  columns["post"] = Rcpp::wrap(result.post);
  Rcpp::RObject frame = asDataFrame(columns);
  if (extras.size() > 0) frame.attr("diagnostics") = asDataFrame(extras);
  return frame;
}

// Evaluates every row of the configuration matrix.
SEXP exhaustiveWith(const ModelEvaluator& evaluator, const SearchSpace& space,
                    SEXP priorType, SEXP configs, bool showBar) {
  const ModelPrior prior = priorOf(space, priorType);
  const Rcpp::IntegerMatrix configurations(configs);
  const quillmoor::ConfigurationMatrix view{configurations.begin(),
                                            configurations.nrow(),
                                            configurations.ncol()};
  return exhaustiveFrame(
      quillmoor::exhaustiveSearch(space, prior, view, evaluator, showBar),
      evaluator, true);
}

// Runs the chain and returns the best cached models with the attributes
// "numVisited", "inclusionProbs" and "logNormConst".
SEXP stochasticWith(const ModelEvaluator& evaluator, const SearchSpace& space,
                    const ModelPrior& prior,
                    const quillmoor::SearchOptions& options, bool showBar) {
  // The search refuses an "nCache" below 1 before it inserts anything.
  quillmoor::ModelCache cache(
      static_cast<std::uint64_t>(std::max(options.nCache, 0)));
  const int nReturned = quillmoor::stochasticSearch(space, prior, options,
                                                    evaluator, showBar, cache);
  const long double logNormConst = cache.getLogNormConstant();
  Rcpp::List result = cache.getListOfBestModels(nReturned, logNormConst);
  result.attr("numVisited") = static_cast<int>(cache.size());
  result.attr("inclusionProbs") =
      cache.getInclusionProbs(logNormConst, space.nCovs);
  result.attr("logNormConst") = static_cast<double>(logNormConst);
  return result;
}

}  // namespace

extern "C" SEXP cpp_exhaustive2(SEXP dataR, SEXP priorType, SEXP configs) {
  QM_ENTRY_BEGIN
  const quillmoor::ModelData data(dataR);
  const quillmoor::NormalEvaluator<quillmoor::ModelData> evaluator(data);
  return exhaustiveWith(evaluator, spaceOf(data), priorType, configs, true);
  QM_ENTRY_END
}

extern "C" SEXP cpp_exhaustive(SEXP dataR, SEXP priorType, SEXP configs) {
  QM_ENTRY_BEGIN
  const quillmoor::DenseModelData data(dataR);
  const int nDegrees = static_cast<int>(data.degrees.size());
  const SearchSpace space{data.nCovs,      data.degrees, nDegrees,
                          data.continuous, {},           0};
  const quillmoor::NormalEvaluator<quillmoor::DenseModelData> evaluator(data);
  return exhaustiveWith(evaluator, space, priorType, configs, true);
  QM_ENTRY_END
}

extern "C" SEXP cpp_stochSearch(SEXP dataR, SEXP priorType, SEXP optionsR) {
  QM_ENTRY_BEGIN
  const quillmoor::ModelData data(dataR);
  const SearchSpace space = spaceOf(data);
  const ModelPrior prior = priorOf(space, priorType);
  const quillmoor::SearchOptions options = readSearchOptions(optionsR);
  const quillmoor::NormalEvaluator<quillmoor::ModelData> evaluator(data);
  return stochasticWith(evaluator, space, prior, options, true);
  QM_ENTRY_END
}

extern "C" SEXP cpp_aggregateModelsTable(SEXP columns, SEXP probabilities,
                                         SEXP cap) {
  QM_ENTRY_BEGIN
  return quillmoor::aggregateModelsTable(columns, probabilities,
                                         quillmoor::asInt(cap));
  QM_ENTRY_END
}

namespace {

SearchSpace spaceOf(const quillmoor::GlmModelData& data) {
  std::vector<bool> flags(data.nCovs, false);
  for (int j : data.continuousCovs) flags[j] = true;  // NA counts as TRUE
  return SearchSpace{data.nCovs, data.degrees,        data.nDegrees,
                     flags,      data.continuousCovs, data.nContinuousCovs};
}

}  // namespace

extern "C" SEXP cpp_glmExhaustive(SEXP dataR, SEXP priorType, SEXP configs,
                                  SEXP computationR) {
  QM_ENTRY_BEGIN
  const quillmoor::GlmModelData data(dataR);
  const SearchSpace space = spaceOf(data);
  const ModelPrior prior = priorOf(space, priorType);
  const Rcpp::IntegerMatrix configurations(configs);
  const quillmoor::Computation computation(computationR);
  const quillmoor::GlmEvaluator evaluator(data, computation);
  const quillmoor::ConfigurationMatrix view{configurations.begin(),
                                            configurations.nrow(),
                                            configurations.ncol()};
  return exhaustiveFrame(
      quillmoor::exhaustiveSearch(space, prior, view, evaluator,
                                  computation.verbose),
      evaluator, false);
  QM_ENTRY_END
}

extern "C" SEXP cpp_glmStochSearch(SEXP dataR, SEXP priorType, SEXP optionsR,
                                   SEXP computationR) {
  QM_ENTRY_BEGIN
  const quillmoor::GlmModelData data(dataR);
  const SearchSpace space = spaceOf(data);
  const ModelPrior prior = priorOf(space, priorType);
  const quillmoor::SearchOptions options = readSearchOptions(optionsR);
  const quillmoor::Computation computation(computationR);
  const quillmoor::GlmEvaluator evaluator(data, computation);
  return stochasticWith(evaluator, space, prior, options, computation.verbose);
  QM_ENTRY_END
}
