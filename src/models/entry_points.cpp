// Entry points of the model searches for normal responses and of the
// models-table aggregation.
#include <RcppArmadillo.h>

#include "boundary/convert.h"
#include "boundary/guard.h"
#include "models/aggregate.h"
#include "models/dense_data.h"
#include "models/model_prior.h"
#include "models/search.h"
#include "normal/model_data.h"

namespace {

// Turns R arguments into C++ objects and runs a search or the aggregation on them. A search entry
// point builds its data object, describes the model space from it, and derives the prior from that
// space and the prior's name. The search then receives a callback that asks the data object for a
// model's log marginal likelihood. The two exhaustive entry points differ in their data type and
// share one template; the stochastic one also reads options.
quillmoor::SearchSpace spaceOf(const quillmoor::ModelData& data) {
  // Filled by position, so the order here must match the fields of SearchSpace.
  return quillmoor::SearchSpace{data.nCovs,           data.degrees,
                                data.nDegrees,        data.continuousFlags,
                                data.continuousCovs,  data.nContinuousCovs};
}

quillmoor::ModelPrior priorOf(const quillmoor::SearchSpace& space,
                              SEXP priorType) {
  // Exclusion and the linear fit take the first two grid positions: a grid of 0, 1, 2, 3 leaves 3
  // degrees for included covariates, 2 of them smooth.
  return quillmoor::ModelPrior(space.nCovs, space.nDegrees - 1,
                               space.nDegrees - 2, space.continuous,
                               quillmoor::asString(priorType));
}

// Evaluates every row of the configuration matrix with the data's own
// marginal likelihood.
template <class Data>
SEXP exhaustiveWith(const Data& data, const quillmoor::SearchSpace& space,
                    SEXP priorType, SEXP configs) {
  const quillmoor::ModelPrior prior = priorOf(space, priorType);
  const Rcpp::IntegerMatrix configurations(configs);
  // The callback holds data by reference, so data must outlive the search; the callers keep it as
  // a local until this returns.
  return quillmoor::exhaustiveSearch(
      space, prior, configurations,
      [&data](const quillmoor::ModelPar& model, double& R2) {
        return data.getLogMargLik(model, R2);
      },
      true, true);
}

}  // namespace

extern "C" SEXP cpp_exhaustive2(SEXP dataR, SEXP priorType, SEXP configs) {
  QM_ENTRY_BEGIN
  const quillmoor::ModelData data(dataR);
  return exhaustiveWith(data, spaceOf(data), priorType, configs);
  QM_ENTRY_END
}

extern "C" SEXP cpp_exhaustive(SEXP dataR, SEXP priorType, SEXP configs) {
  QM_ENTRY_BEGIN
  const quillmoor::DenseModelData data(dataR);
  const int nDegrees = static_cast<int>(data.degrees.size());
  // The list of continuous covariates stays empty with count zero; priorOf works from the flags
  // instead.
  const quillmoor::SearchSpace space{data.nCovs,      data.degrees, nDegrees,
                                     data.continuous, {},           0};
  return exhaustiveWith(data, space, priorType, configs);
  QM_ENTRY_END
}

extern "C" SEXP cpp_stochSearch(SEXP dataR, SEXP priorType, SEXP optionsR) {
  QM_ENTRY_BEGIN
  const quillmoor::ModelData data(dataR);
  const quillmoor::SearchSpace space = spaceOf(data);
  const quillmoor::ModelPrior prior = priorOf(space, priorType);
  const quillmoor::SearchOptions options = quillmoor::readSearchOptions(optionsR);
  return quillmoor::stochasticSearch(
      space, prior, options,
      [&data](const quillmoor::ModelPar& model, double& R2) {
        return data.getLogMargLik(model, R2);
      },
      true);
  QM_ENTRY_END
}

extern "C" SEXP cpp_aggregateModelsTable(SEXP columns, SEXP probabilities,
                                         SEXP cap) {
  QM_ENTRY_BEGIN
  return quillmoor::aggregateModelsTable(columns, probabilities,
                                         quillmoor::asInt(cap));
  QM_ENTRY_END
}
