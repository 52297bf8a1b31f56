// Entry points of the model searches and of the models-table aggregation.
// Each search has one entry point that builds the evaluator of the kind of
// space it is told (normal, or generalised with computation options). The
// older per-response names remain as aliases with their original results.
// Only here do a search and a concrete evaluator meet; the results are
// turned into R objects here too.
#include <RcppArmadillo.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include "boundary/convert.h"
#include "api/prepared.h"
#include "api/search_space.h"
#include "boundary/guard.h"
#include "boundary/warnings.h"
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
using quillmoor::WarningCollector;
using quillmoor::ModelPrior;
using quillmoor::ScreenRule;
using quillmoor::SearchSpace;
using quillmoor::SpaceKind;
using quillmoor::priorOf;
using quillmoor::spaceOf;

// Builds the evaluator of the data of the given kind (a data list, or the
// data prepared from one by cpp_streamPrepare, whose cross-products formed
// by earlier calls serve again; the computation options are those of a
// generalised space) and calls f(evaluator, space,
// isNormal, verbose, screen), where verbose is the generalised options' own progress
// flag (true for normal data) and screen their screening rule (none for
// normal data).
template <class F>
SEXP withEvaluator(SpaceKind kind, SEXP dataR, SEXP computationR, F&& f) {
  if (kind == SpaceKind::normal) {
    const quillmoor::ModelData* prepared = quillmoor::preparedNormalData(dataR);
    std::unique_ptr<quillmoor::ModelData> own;
    if (!prepared) own = std::make_unique<quillmoor::ModelData>(dataR);
    const quillmoor::ModelData& data = prepared ? *prepared : *own;
    const quillmoor::NormalEvaluator<quillmoor::ModelData> evaluator(data);
    return f(static_cast<const ModelEvaluator&>(evaluator), spaceOf(data), true,
             true, ScreenRule());
  }
  const quillmoor::GlmModelData* prepared = quillmoor::preparedGlmData(dataR);
  std::unique_ptr<quillmoor::GlmModelData> own;
  if (!prepared) own = std::make_unique<quillmoor::GlmModelData>(dataR);
  const quillmoor::GlmModelData& data = prepared ? *prepared : *own;
  const quillmoor::Computation computation(computationR);
  const quillmoor::GlmEvaluator evaluator(data, computation);
  return f(static_cast<const ModelEvaluator&>(evaluator), spaceOf(data), false,
           computation.verbose,
           quillmoor::screenRuleOf(computation));
}

bool progressFlag(SEXP x, const char* what) {
  const Rcpp::LogicalVector flag(x);
  if (flag.size() != 1 || flag[0] == NA_LOGICAL) {
    throw std::invalid_argument(std::string("\"") + what +
                                "\" must be TRUE or FALSE");
  }
  return flag[0] != 0;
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

// A data frame of equally long named columns, built in place (a call of
// as.data.frame() costs more than a small search).
Rcpp::List asDataFrame(Rcpp::List columns, R_xlen_t nRows) {
  columns.attr("class") = "data.frame";
  columns.attr("row.names") = nRows == 0
                                  ? Rcpp::IntegerVector(0)
                                  : Rcpp::IntegerVector::create(
                                        NA_INTEGER, -static_cast<int>(nRows));
  return columns;
}

// The data frame of an exhaustive search: "logMargLik", "logPrior", "post",
// preceded by the evaluator's extra quantities as columns or, where the
// table has a fixed set of columns, attached as the data frame
// "diagnostics".
SEXP exhaustiveFrame(const quillmoor::ExhaustiveResult& result,
                     const ModelEvaluator& evaluator, bool extrasAsColumns) {
  const R_xlen_t nRows = static_cast<R_xlen_t>(result.logMargLik.size());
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
  Rcpp::RObject frame = asDataFrame(columns, nRows);
  if (extras.size() > 0) frame.attr("diagnostics") = asDataFrame(extras, nRows);
  return frame;
}

// Evaluates every row of the configuration matrix.
quillmoor::ExhaustiveResult exhaustiveWith(const ModelEvaluator& evaluator,
                                           const SearchSpace& space,
                                           SEXP priorType, SEXP configs,
                                           bool showBar,
                                           const ScreenRule& screen) {
  const ModelPrior prior = priorOf(space, priorType);
  const Rcpp::IntegerMatrix configurations(configs);
  const quillmoor::ConfigurationMatrix view{configurations.begin(),
                                            configurations.nrow(),
                                            configurations.ncol()};
  return quillmoor::exhaustiveSearch(space, prior, view, evaluator, showBar,
                                     screen);
}

// The exhaustive search of the older entry points: native warnings raised
// as they arise, the progress bar always drawn for normal data and as the
// generalised options say otherwise.
SEXP exhaustiveAlias(SpaceKind kind, SEXP dataR, SEXP priorType, SEXP configs,
                     SEXP computationR) {
  return withEvaluator(
      kind, dataR, computationR,
      [&](const ModelEvaluator& evaluator, const SearchSpace& space,
          bool isNormal, bool verbose, const ScreenRule& screen) {
        return exhaustiveFrame(exhaustiveWith(evaluator, space, priorType,
                                              configs, verbose, screen),
                               evaluator, isNormal);
      });
}

// A column-major matrix of doubles as an R matrix.
Rcpp::NumericMatrix asMatrix(const std::vector<double>& values, int nRows,
                             int nCols) {
  Rcpp::NumericMatrix m(nRows, nCols);
  std::copy(values.begin(), values.end(), m.begin());
  return m;
}

// The chain's record of its own visits: "slotTime" (covariates x grid
// positions, then a column for values off the grid), "batchLength", the
// batches' "includedTime", "smoothTime", "flipSum" and "flipCount" (batches
// x covariates), and the second half's "lateIterations" and "lateNew".
Rcpp::List visitsList(const quillmoor::ChainVisits& v) {
  return Rcpp::List::create(
      Rcpp::Named("slotTime") = asMatrix(v.slotTime, v.nCovs, v.nSlots),
      Rcpp::Named("batchLength") = Rcpp::wrap(v.batchLength),
      Rcpp::Named("includedTime") =
          asMatrix(v.includedTime, v.nBatches, v.nCovs),
      Rcpp::Named("smoothTime") = asMatrix(v.smoothTime, v.nBatches, v.nCovs),
      Rcpp::Named("flipSum") = asMatrix(v.flipSum, v.nBatches, v.nCovs),
      Rcpp::Named("flipCount") = asMatrix(v.flipCount, v.nBatches, v.nCovs),
      Rcpp::Named("lateIterations") = v.lateIterations,
      Rcpp::Named("lateNew") = v.lateNew);
}

// The names of "startModel" when there is one per covariate, else NULL.
SEXP startModelNames(SEXP optionsR, int nCovs) {
  const Rcpp::List options = quillmoor::asList(optionsR);
  const SEXP names =
      Rf_getAttrib(quillmoor::getElement(options, "startModel"), R_NamesSymbol);
  return (TYPEOF(names) == STRSXP && Rf_xlength(names) == nCovs) ? names
                                                                   : R_NilValue;
}

// The best n cached models as columns: "configs", an integer matrix with
// one row per model (best first) and one column per covariate, and the
// vectors "logMargLik", "logPrior", "post" (normalised by logNormConst) and
// "hits"; every configuration is one of the grid's degrees, so an integer.
// The matrix's columns are named by `columnNames` unless it is NULL.
// Then "degreeMass": per covariate (rows) and degree of the common grid
// (columns), the share of the rows' post (a value that is not finite
// counting 0) at the rows that give the covariate that degree, read from
// the non-zero entries alone and summed as an R table's rows would be: each
// cell of a degree other than 0 in double precision in row order; the
// total, and per covariate the rows where it is not 0, in extended
// precision, each rounded to double; degree 0 as the total less the latter;
// every cell over the total where that is positive.
Rcpp::List modelColumns(const quillmoor::ModelCache& cache, int n,
                        long double logNormConst, const SearchSpace& space,
                        SEXP columnNames) {
  const int nCovs = space.nCovs;
  const std::vector<int> slots = cache.best(n);
  const int m = static_cast<int>(slots.size());
  const int width = std::min(nCovs, static_cast<int>(cache.nEntries()));
  Rcpp::IntegerMatrix configs(m, nCovs);
  Rcpp::NumericVector logMargLik(m), logPrior(m), post(m);
  Rcpp::IntegerVector hits(m);
  const int nDegrees = static_cast<int>(space.degrees.size());
  Rcpp::NumericMatrix degreeMass(nCovs, nDegrees);
  double* cell = degreeMass.begin();
  std::vector<long double> nonZeroSum(nCovs, 0.0L);
  long double total = 0.0L;
  int* out = configs.begin();
  for (int r = 0; r < m; ++r) {
    const quillmoor::ModelInfo& info = cache.info(slots[r]);
    logMargLik[r] = info.logMargLik;
    logPrior[r] = info.logPrior;
    post[r] = std::exp(static_cast<double>(
        static_cast<long double>(info.logPost) - logNormConst));
    hits[r] = info.hits;
    const double w = std::isfinite(post[r]) ? post[r] : 0.0;
    total += w;
    // The matrix starts as 0: only the included covariates are written.
    for (const auto& entry : cache.entries(slots[r])) {
      const int j = entry.first;
      if (j >= width) break;
      const int value = static_cast<int>(entry.second);
      out[r + static_cast<R_xlen_t>(j) * m] = value;
      if (value == 0) continue;
      nonZeroSum[j] += w;
      const auto at = std::find(space.degrees.begin(), space.degrees.end(), value);
      if (at != space.degrees.end()) {
        cell[j + static_cast<R_xlen_t>(at - space.degrees.begin()) * nCovs] += w;
      }
    }
  }
  const double totalMass = static_cast<double>(total);
  const auto zero = std::find(space.degrees.begin(), space.degrees.end(), 0);
  if (zero != space.degrees.end()) {
    const R_xlen_t k = zero - space.degrees.begin();
    for (int j = 0; j < nCovs; ++j) {
      cell[j + k * nCovs] = totalMass - static_cast<double>(nonZeroSum[j]);
    }
  }
  if (totalMass > 0) {
    for (R_xlen_t i = 0; i < static_cast<R_xlen_t>(nCovs) * nDegrees; ++i) {
      cell[i] /= totalMass;
    }
  }
  if (columnNames != R_NilValue) {
    configs.attr("dimnames") = Rcpp::List::create(R_NilValue, columnNames);
  }
  return Rcpp::List::create(Rcpp::Named("configs") = configs,
                            Rcpp::Named("logMargLik") = logMargLik,
                            Rcpp::Named("logPrior") = logPrior,
                            Rcpp::Named("post") = post,
                            Rcpp::Named("hits") = hits,
                            Rcpp::Named("degreeMass") = degreeMass);
}

// Runs the chain and returns the best cached models with the attributes
// "numVisited", "inclusionProbs" and "logNormConst". Without counts the
// models are a list of per-model lists ("configuration", "information");
// with counts they are columns (modelColumns(), the configurations' columns
// named as "startModel" is), the start model must lie
// on the grid, and the chain's counts "numNonIdentifiable", "numCached",
// "numReturned", whether the cache filled up ("cacheFull") and the chain's
// own visits ("visits") come as attributes too.
SEXP stochasticWith(const ModelEvaluator& evaluator, const SearchSpace& space,
                    SEXP priorType, SEXP optionsR, bool showBar,
                    bool printSummary, bool counts) {
  const ModelPrior prior = priorOf(space, priorType);
  quillmoor::SearchOptions options = readSearchOptions(optionsR);
  options.printSummary = printSummary;
  if (counts && options.startModel.size() == static_cast<std::size_t>(space.nCovs)) {
    quillmoor::ModelPar start(options.startModel);
    start.compDegIndex(space.degrees);
    const int j = space.firstOutside(start.degIndex);
    if (j >= 0) {
      throw std::invalid_argument(
          "\"startModel\" gives covariate " + std::to_string(j + 1) +
          " a value that is not one of its degrees");
    }
  }
  // The search refuses an "nCache" below 1 before it inserts anything.
  quillmoor::ModelCache cache(
      static_cast<std::uint64_t>(std::max(options.nCache, 0)));
  quillmoor::ChainVisits visits;
  const int nReturned = quillmoor::stochasticSearch(
      space, prior, options, evaluator, showBar, cache,
      counts ? &visits : nullptr);
  const long double logNormConst = cache.getLogNormConstant();
  Rcpp::List result =
      counts ? modelColumns(cache, nReturned, logNormConst, space,
                            startModelNames(optionsR, space.nCovs))
             : cache.getListOfBestModels(nReturned, logNormConst);
  result.attr("numVisited") = static_cast<int>(cache.size());
  result.attr("inclusionProbs") =
      cache.getInclusionProbs(logNormConst, space.nCovs);
  result.attr("logNormConst") = static_cast<double>(logNormConst);
  if (counts) {
    result.attr("numNonIdentifiable") = cache.nNonIdentifiable;
    result.attr("numCached") = static_cast<int>(cache.size());
    result.attr("numReturned") = nReturned;
    result.attr("cacheFull") = cache.size() >= cache.maxSize;
    result.attr("visits") = visitsList(visits);
  }
  return result;
}

SEXP stochasticAlias(SpaceKind kind, SEXP dataR, SEXP priorType, SEXP optionsR,
                     SEXP computationR) {
  return withEvaluator(
      kind, dataR, computationR,
      [&](const ModelEvaluator& evaluator, const SearchSpace& space, bool,
          bool verbose, const ScreenRule&) {
        return stochasticWith(evaluator, space, priorType, optionsR, verbose,
                              true, false);
      });
}

}  // namespace

// The exhaustive search of a space of the given kind: "normal" (computation
// NULL) or "glm" (with its computation options), which must be the kind of
// the data. Prints the progress bar and the kernels' console reports only
// when progress is TRUE; the native warnings come back counted in the
// attribute "warnings" (message -> count).
extern "C" SEXP cpp_searchExhaustive(SEXP kindR, SEXP dataR, SEXP priorType,
                                     SEXP configs, SEXP computationR,
                                     SEXP progressR) {
  QM_ENTRY_BEGIN
  const SpaceKind kind = quillmoor::checkedKind(kindR, dataR, computationR);
  const bool progress = progressFlag(progressR, "progress");
  WarningCollector collector;
  const quillmoor::QuietConsole quiet(!progress);
  Rcpp::RObject frame = withEvaluator(
      kind, dataR, computationR,
      [&](const ModelEvaluator& evaluator, const SearchSpace& space,
          bool isNormal, bool, const ScreenRule& screen) {
        return exhaustiveFrame(exhaustiveWith(evaluator, space, priorType,
                                              configs, progress, screen),
                               evaluator, isNormal);
      });
  frame.attr("warnings") = quillmoor::asWarningCounts(collector);
  return frame;
  QM_ENTRY_END
}

// The chain over a space of the given kind, checked as for
// cpp_searchExhaustive. Prints the progress bar, the closing counts and the
// kernels' console reports only when progress is TRUE; the counts, the
// cache's fill state and the native warnings (attribute "warnings",
// message -> count) come back as attributes.
extern "C" SEXP cpp_searchStochastic(SEXP kindR, SEXP dataR, SEXP priorType,
                                     SEXP optionsR, SEXP computationR,
                                     SEXP progressR) {
  QM_ENTRY_BEGIN
  const SpaceKind kind = quillmoor::checkedKind(kindR, dataR, computationR);
  const bool progress = progressFlag(progressR, "progress");
  WarningCollector collector;
  const quillmoor::QuietConsole quiet(!progress);
  Rcpp::RObject result = withEvaluator(
      kind, dataR, computationR,
      [&](const ModelEvaluator& evaluator, const SearchSpace& space, bool,
          bool, const ScreenRule&) {
        return stochasticWith(evaluator, space, priorType, optionsR, progress,
                              progress, true);
      });
  result.attr("warnings") = quillmoor::asWarningCounts(collector);
  return result;
  QM_ENTRY_END
}

extern "C" SEXP cpp_exhaustive2(SEXP dataR, SEXP priorType, SEXP configs) {
  QM_ENTRY_BEGIN
  return exhaustiveAlias(SpaceKind::normal, dataR, priorType, configs, R_NilValue);
  QM_ENTRY_END
}

extern "C" SEXP cpp_glmExhaustive(SEXP dataR, SEXP priorType, SEXP configs,
                                  SEXP computationR) {
  QM_ENTRY_BEGIN
  if (Rf_isNull(computationR)) {
    throw std::invalid_argument("the computation options must be a list");
  }
  return exhaustiveAlias(SpaceKind::glm, dataR, priorType, configs, computationR);
  QM_ENTRY_END
}

extern "C" SEXP cpp_stochSearch(SEXP dataR, SEXP priorType, SEXP optionsR) {
  QM_ENTRY_BEGIN
  return stochasticAlias(SpaceKind::normal, dataR, priorType, optionsR, R_NilValue);
  QM_ENTRY_END
}

extern "C" SEXP cpp_glmStochSearch(SEXP dataR, SEXP priorType, SEXP optionsR,
                                   SEXP computationR) {
  QM_ENTRY_BEGIN
  if (Rf_isNull(computationR)) {
    throw std::invalid_argument("the computation options must be a list");
  }
  return stochasticAlias(SpaceKind::glm, dataR, priorType, optionsR, computationR);
  QM_ENTRY_END
}

// The older n x n variant of the normal exhaustive search.
extern "C" SEXP cpp_exhaustive(SEXP dataR, SEXP priorType, SEXP configs) {
  QM_ENTRY_BEGIN
  const quillmoor::DenseModelData data(dataR);
  const int nDegrees = static_cast<int>(data.degrees.size());
  const SearchSpace space{data.nCovs,      data.degrees, nDegrees,
                          data.continuous, {},           0};
  const quillmoor::NormalEvaluator<quillmoor::DenseModelData> evaluator(data);
  return exhaustiveFrame(
      exhaustiveWith(evaluator, space, priorType, configs, true, ScreenRule()),
      evaluator, true);
  QM_ENTRY_END
}

extern "C" SEXP cpp_aggregateModelsTable(SEXP columns, SEXP probabilities,
                                         SEXP cap) {
  QM_ENTRY_BEGIN
  return quillmoor::aggregateModelsTable(columns, probabilities,
                                         quillmoor::asInt(cap));
  QM_ENTRY_END
}
