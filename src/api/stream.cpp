// Entry points of the streaming enumeration: one range of model indices of a
// normal or generalised space, the merge of range results, and the
// reference of the screening of a generalised space. Only here
// does the streaming search meet a concrete evaluator.
#include <RcppArmadillo.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>

#include "boundary/convert.h"
#include "api/prepared.h"
#include "api/search_space.h"
#include "boundary/guard.h"
#include "boundary/warnings.h"
#include "glm/computation.h"
#include "glm/evaluator.h"
#include "glm/glm_data.h"
#include "models/model_prior.h"
#include "models/screen_climb.h"
#include "models/stream_search.h"
#include "normal/evaluator.h"
#include "normal/model_data.h"

namespace {

using quillmoor::LogAccumulator;
using quillmoor::SearchSpace;
using quillmoor::priorOf;
using quillmoor::spaceOf;
using quillmoor::StreamModel;
using quillmoor::StreamResult;

// A whole number of models in [0, 2^40].
std::uint64_t asIndex(double x, const char* what) {
  if (!(x >= 0.0) || x > static_cast<double>(quillmoor::maxStreamModels) ||
      x != std::floor(x)) {
    throw std::invalid_argument(std::string(what) +
                                " must be a whole number in [0, 2^40]");
  }
  return static_cast<std::uint64_t>(x);
}

std::size_t asKeep(SEXP keepR) {
  const double keep = quillmoor::asDouble(keepR);
  if (!(keep >= 1.0) || keep > 2147483647.0 || keep != std::floor(keep)) {
    throw std::invalid_argument(
        "\"keep\" must be a whole number between 1 and 2^31 - 1");
  }
  return static_cast<std::size_t>(keep);
}

// A long double as the pair (rounded value, remainder) of doubles.
Rcpp::NumericVector splitValue(long double x) {
  const double hi = static_cast<double>(x);
  const double lo = std::isfinite(hi) ? static_cast<double>(x - hi) : 0.0;
  return Rcpp::NumericVector::create(hi, lo);
}

LogAccumulator joinValue(double hi, double lo) {
  LogAccumulator acc;
  if (std::isnan(hi) || std::isnan(lo)) {
    throw std::invalid_argument("a log normaliser or mass is not a number");
  }
  if (hi > -INFINITY) {
    if (!std::isfinite(hi) || !std::isfinite(lo)) {
      throw std::invalid_argument("a log normaliser or mass is infinite");
    }
    acc.maxTerm = static_cast<long double>(hi) + lo;
    acc.scaledSum = 1.0L;
  }
  return acc;
}

// The R list of a range result: "index", "logMargLik", "logPrior", "extras"
// (one column per extra quantity), "logNormConst" and the matrices
// "logMass" / "logMassLo" (covariates x grid positions; value and remainder),
// "nEvaluated", "nBad", and "meta" (see readMeta) when meta masses were
// summed.
SEXP resultList(const StreamResult& result, int nCovs, int nDegrees,
                const Rcpp::CharacterVector& extraNames) {
  const R_xlen_t n = static_cast<R_xlen_t>(result.best.size());
  Rcpp::NumericVector index(n), lml(n), lp(n);
  const int nExtras = extraNames.size();
  std::vector<Rcpp::NumericVector> extraCols(nExtras);
  for (int k = 0; k < nExtras; ++k) extraCols[k] = Rcpp::NumericVector(n);
  for (R_xlen_t i = 0; i < n; ++i) {
    const StreamModel& m = result.best[i];
    index[i] = static_cast<double>(m.index);
    lml[i] = m.logMargLik;
    lp[i] = m.logPrior;
    for (int k = 0; k < nExtras; ++k) {
      extraCols[k][i] = k < static_cast<int>(m.extras.size()) ? m.extras[k]
                                                               : NA_REAL;
    }
  }
  Rcpp::List extras(nExtras);
  for (int k = 0; k < nExtras; ++k) extras[k] = extraCols[k];
  extras.attr("names") = extraNames;
  Rcpp::NumericMatrix mass(nCovs, nDegrees), massLo(nCovs, nDegrees);
  for (int j = 0; j < nCovs; ++j) {
    for (int k = 0; k < nDegrees; ++k) {
      const Rcpp::NumericVector v = splitValue(
          result.mass[static_cast<std::size_t>(j) * nDegrees + k].value());
      mass(j, k) = v[0];
      massLo(j, k) = v[1];
    }
  }
  Rcpp::List out = Rcpp::List::create(
      Rcpp::Named("index") = index, Rcpp::Named("logMargLik") = lml,
      Rcpp::Named("logPrior") = lp, Rcpp::Named("extras") = extras,
      Rcpp::Named("logNormConst") = splitValue(result.normaliser.value()),
      Rcpp::Named("logMass") = mass, Rcpp::Named("logMassLo") = massLo,
      Rcpp::Named("nEvaluated") = static_cast<double>(result.nEvaluated),
      Rcpp::Named("nBad") = static_cast<double>(result.nBad));
  if (!result.meta.accumulated) return out;
  const quillmoor::MetaMasses& meta = result.meta;
  const R_xlen_t m = static_cast<R_xlen_t>(meta.pattern.size());
  Rcpp::NumericVector pattern(m), metaMass(m), metaMassLo(m);
  for (R_xlen_t i = 0; i < m; ++i) {
    pattern[i] = static_cast<double>(meta.pattern[i]);
    const Rcpp::NumericVector v = splitValue(meta.mass[i].value());
    metaMass[i] = v[0];
    metaMassLo[i] = v[1];
  }
  const Rcpp::List metaList = Rcpp::List::create(
      Rcpp::Named("radix") = Rcpp::IntegerVector(meta.radix.begin(), meta.radix.end()),
      Rcpp::Named("pattern") = pattern, Rcpp::Named("logMass") = metaMass,
      Rcpp::Named("logMassLo") = metaMassLo);
  out.push_back(metaList, "meta");
  return out;
}

// The meta masses of a range result: absent (or NULL) when none were
// summed; else a list of "radix" (2 or 3 per covariate, at most 2^20
// patterns), "pattern" (increasing pattern indices below the number of
// patterns) and "logMass" / "logMassLo" (value and remainder of each).
quillmoor::MetaMasses readMeta(const Rcpp::List& r, int nCovs) {
  quillmoor::MetaMasses meta;
  if (!r.containsElementNamed("meta")) return meta;
  SEXP x = quillmoor::getElement(r, "meta");
  if (Rf_isNull(x)) return meta;
  if (TYPEOF(x) != VECSXP) {
    throw std::invalid_argument("\"meta\" must be NULL or a list of meta masses");
  }
  const Rcpp::List m(x);
  const auto numeric = [&](const char* name) {
    SEXP v = quillmoor::getElement(m, name);
    if (TYPEOF(v) != REALSXP && TYPEOF(v) != INTSXP) {
      throw std::invalid_argument(std::string("the \"") + name +
                                  "\" of \"meta\" must be a numeric vector");
    }
    return Rcpp::NumericVector(v);
  };
  const Rcpp::NumericVector radix = numeric("radix");
  const Rcpp::NumericVector pattern = numeric("pattern");
  const Rcpp::NumericVector mass = numeric("logMass");
  const Rcpp::NumericVector massLo = numeric("logMassLo");
  quillmoor::checkLength(radix.size(), nCovs, "\"radix\" of \"meta\"");
  std::uint64_t nPatterns = 1;
  meta.radix.resize(nCovs);
  for (int j = 0; j < nCovs; ++j) {
    if (radix[j] != 2.0 && radix[j] != 3.0) {
      throw std::invalid_argument("the \"radix\" of \"meta\" must be 2 or 3 for every covariate");
    }
    meta.radix[j] = static_cast<int>(radix[j]);
    nPatterns *= static_cast<std::uint64_t>(meta.radix[j]);
    if (nPatterns > quillmoor::maxMetaPatterns) {
      throw std::invalid_argument("\"meta\" has more than 2^20 patterns");
    }
  }
  const R_xlen_t n = pattern.size();
  quillmoor::checkLength(mass.size(), n, "\"logMass\" of \"meta\"");
  quillmoor::checkLength(massLo.size(), n, "\"logMassLo\" of \"meta\"");
  meta.pattern.reserve(n);
  meta.mass.reserve(n);
  double previous = -1.0;
  for (R_xlen_t i = 0; i < n; ++i) {
    const double p = pattern[i];
    if (!(p >= 0.0) || !(p < static_cast<double>(nPatterns)) || p != std::floor(p)) {
      throw std::invalid_argument(
          "the \"pattern\" of \"meta\" must hold whole numbers in [0, " +
          std::to_string(nPatterns) + ")");
    }
    if (!(p > previous)) {
      throw std::invalid_argument("the \"pattern\" of \"meta\" must increase");
    }
    previous = p;
    const LogAccumulator acc = joinValue(mass[i], massLo[i]);
    if (!(acc.scaledSum > 0.0L)) continue;  // no mass: as if absent
    meta.pattern.push_back(static_cast<std::uint32_t>(p));
    meta.mass.push_back(acc);
  }
  meta.accumulated = true;
  return meta;
}

// Reads a range result back, checking every length against the first.
StreamResult readResult(SEXP x, int& nCovs, int& nDegrees,
                        Rcpp::CharacterVector& extraNames, bool first) {
  const Rcpp::List r = quillmoor::asList(x);
  const Rcpp::NumericVector index(quillmoor::getElement(r, "index"));
  const Rcpp::NumericVector lml(quillmoor::getElement(r, "logMargLik"));
  const Rcpp::NumericVector lp(quillmoor::getElement(r, "logPrior"));
  const Rcpp::List extras = quillmoor::asList(quillmoor::getElement(r, "extras"));
  const Rcpp::NumericVector lnc(quillmoor::getElement(r, "logNormConst"));
  const Rcpp::NumericMatrix mass(quillmoor::getElement(r, "logMass"));
  const Rcpp::NumericMatrix massLo(quillmoor::getElement(r, "logMassLo"));
  const R_xlen_t n = index.size();
  quillmoor::checkLength(lml.size(), n, "\"logMargLik\"");
  quillmoor::checkLength(lp.size(), n, "\"logPrior\"");
  quillmoor::checkLength(lnc.size(), 2, "\"logNormConst\"");
  Rcpp::CharacterVector names =
      extras.size() > 0 ? Rcpp::CharacterVector(extras.names())
                        : Rcpp::CharacterVector(0);
  if (first) {
    nCovs = mass.nrow();
    nDegrees = mass.ncol();
    extraNames = names;
  } else if (mass.nrow() != nCovs || mass.ncol() != nDegrees ||
             names.size() != extraNames.size()) {
    throw std::invalid_argument("results of different spaces cannot be merged");
  }
  if (massLo.nrow() != nCovs || massLo.ncol() != nDegrees) {
    throw std::invalid_argument("\"logMassLo\" must match \"logMass\"");
  }
  const int nExtras = extraNames.size();
  std::vector<Rcpp::NumericVector> cols;
  for (int k = 0; k < nExtras; ++k) {
    cols.emplace_back(extras[k]);
    quillmoor::checkLength(cols.back().size(), n, "an extra quantity");
  }
  StreamResult result;
  result.best.reserve(n);
  for (R_xlen_t i = 0; i < n; ++i) {
    StreamModel m{asIndex(index[i], "\"index\""), lml[i], lp[i], {}};
    m.extras.resize(nExtras);
    for (int k = 0; k < nExtras; ++k) m.extras[k] = cols[k][i];
    result.best.push_back(std::move(m));
  }
  // Results as this module writes them are in order already.
  if (!std::is_sorted(result.best.begin(), result.best.end(), quillmoor::streamBetter)) {
    std::sort(result.best.begin(), result.best.end(), quillmoor::streamBetter);
  }
  result.normaliser = joinValue(lnc[0], lnc[1]);
  result.mass.resize(static_cast<std::size_t>(nCovs) * nDegrees);
  for (int j = 0; j < nCovs; ++j) {
    for (int k = 0; k < nDegrees; ++k) {
      result.mass[static_cast<std::size_t>(j) * nDegrees + k] =
          joinValue(mass(j, k), massLo(j, k));
    }
  }
  result.nEvaluated = asIndex(quillmoor::asDouble(quillmoor::getElement(r, "nEvaluated")),
                              "\"nEvaluated\"");
  result.nBad = asIndex(quillmoor::asDouble(quillmoor::getElement(r, "nBad")),
                        "\"nBad\"");
  result.meta = readMeta(r, nCovs);
  return result;
}

// A reference of the screening that a range reads from a file once it is
// there (written whole by the process that works it out: "NA", or the
// number), waiting at most waitSeconds for it at the end of the range.
struct DeferredReference {
  quillmoor::ReferenceSource source;
  double waitSeconds;
};

// The deferred reference of generalised computation options: their
// "screenReferenceFile" (a path) and "screenReferenceWait" (seconds, 600 by
// default), for options that screen without a reference; none otherwise.
std::unique_ptr<DeferredReference> deferredReferenceOf(SEXP computationR,
                                                       const quillmoor::ScreenRule& screen) {
  const Rcpp::List list = quillmoor::asList(computationR);
  if (!list.containsElementNamed("screenReferenceFile") ||
      Rf_isNull(list["screenReferenceFile"])) {
    return nullptr;
  }
  const SEXP fileR = list["screenReferenceFile"];
  if (!Rf_isString(fileR) || Rf_length(fileR) != 1 || STRING_ELT(fileR, 0) == NA_STRING) {
    throw std::invalid_argument(
        "computation option \"screenReferenceFile\" must be the path of a file");
  }
  double wait = 600.0;
  if (list.containsElementNamed("screenReferenceWait") &&
      !Rf_isNull(list["screenReferenceWait"])) {
    const SEXP waitR = list["screenReferenceWait"];
    if (!Rf_isReal(waitR) || Rf_length(waitR) != 1 || !(REAL(waitR)[0] >= 0.0) ||
        REAL(waitR)[0] > 3600.0) {
      throw std::invalid_argument(
          "computation option \"screenReferenceWait\" must be a number of seconds in "
          "[0, 3600]");
    }
    wait = REAL(waitR)[0];
  }
  if (!std::isnan(screen.reference) || !std::isfinite(screen.margin)) return nullptr;
  const std::string path = CHAR(STRING_ELT(fileR, 0));
  auto deferred = std::make_unique<DeferredReference>();
  deferred->waitSeconds = wait;
  deferred->source = [path](double& reference) {
    std::ifstream in(path);
    if (!in) return false;
    std::string text;
    in >> text;
    if (text == "NA") {
      reference = std::numeric_limits<double>::quiet_NaN();
      return true;
    }
    char* end = nullptr;
    const double value = std::strtod(text.c_str(), &end);
    if (text.empty() || end != text.c_str() + text.size() || value == -INFINITY) {
      throw std::invalid_argument("the file of the screening reference holds no number");
    }
    reference = value;
    return true;
  };
  return deferred;
}

// The floor of a range: NULL, or the log posterior and index of a model
// beaten by `keep` models already found.
bool floorOf(SEXP floorR, StreamModel& floor) {
  if (Rf_isNull(floorR)) return false;
  const Rcpp::NumericVector f(floorR);
  quillmoor::checkLength(f.size(), 2, "\"floor\"");
  if (!(f[0] > -INFINITY)) {
    throw std::invalid_argument("the log posterior of \"floor\" must be a number above -Inf");
  }
  floor.logMargLik = f[0];
  floor.logPrior = 0.0;
  floor.index = asIndex(f[1], "the index of \"floor\"");
  return true;
}

// The floor the kept models of a merge give the next range: the last of
// `keep` models, if that many are kept and its log posterior is finite.
bool floorOf(const StreamResult& merged, std::size_t keep, StreamModel& floor) {
  if (merged.best.size() < keep) return false;
  const StreamModel& last = merged.best[keep - 1];
  const double logPost = last.logMargLik + last.logPrior;
  if (!std::isfinite(logPost)) return false;
  floor.index = last.index;
  floor.logMargLik = logPost;
  floor.logPrior = 0.0;
  return true;
}

StreamResult runRange(const quillmoor::ModelEvaluator& evaluator, const SearchSpace& space,
                      const quillmoor::ModelPrior& prior, std::uint64_t from,
                      std::uint64_t to, std::size_t keep,
                      const quillmoor::ScreenRule& screen, const StreamModel* floor,
                      const DeferredReference* deferred,
                      quillmoor::ModelWalker* walker = nullptr) {
  return deferred ? quillmoor::streamSearchDeferred(space, prior, evaluator, from, to, keep,
                                                    screen.margin, deferred->source,
                                                    deferred->waitSeconds, floor)
                  : quillmoor::streamSearch(space, prior, evaluator, from, to, keep, screen,
                                            floor, walker);
}

Rcpp::CharacterVector extraNamesOf(const quillmoor::ModelEvaluator& evaluator) {
  Rcpp::CharacterVector names(evaluator.nExtras());
  for (int k = 0; k < evaluator.nExtras(); ++k) names[k] = evaluator.extraName(k);
  return names;
}

SEXP rangeWith(const quillmoor::ModelEvaluator& evaluator,
               const SearchSpace& space, SEXP priorType, SEXP rangeR,
               SEXP keepR, const quillmoor::ScreenRule& screen, SEXP floorR,
               const DeferredReference* deferred = nullptr) {
  const Rcpp::NumericVector range(rangeR);
  quillmoor::checkLength(range.size(), 2, "\"range\"");
  const std::uint64_t from = asIndex(range[0], "the start of \"range\"");
  const std::uint64_t to = asIndex(range[1], "the end of \"range\"");
  const std::size_t keep = asKeep(keepR);
  const quillmoor::ModelPrior prior = priorOf(space, priorType);
  StreamModel floor{0, 0.0, 0.0, {}};
  const bool hasFloor = floorOf(floorR, floor);
  const StreamResult result = runRange(evaluator, space, prior, from, to, keep, screen,
                                       hasFloor ? &floor : nullptr, deferred);
  return resultList(result, space.nCovs, space.nDegrees, extraNamesOf(evaluator));
}

// Consecutive ranges [bounds[i], bounds[i + 1]) run in order and folded
// one after the other into `mergedR` (NULL, or the merge of the ranges
// before them): the same, to the last bit, as merging the results of the
// ranges run one by one. They are walked as one range whose sums are cut
// at the bounds, keeping one list of the best models (beyond the floor of
// `mergedR`).
SEXP rangesWith(const quillmoor::ModelEvaluator& evaluator, const SearchSpace& space,
                SEXP priorType, SEXP boundsR, SEXP keepR,
                const quillmoor::ScreenRule& screen, SEXP mergedR,
                const DeferredReference* deferred = nullptr) {
  if (TYPEOF(boundsR) != REALSXP && TYPEOF(boundsR) != INTSXP) {
    throw std::invalid_argument("\"bounds\" must be a numeric vector");
  }
  const Rcpp::NumericVector boundsV(boundsR);
  if (boundsV.size() < 2) {
    throw std::invalid_argument("\"bounds\" must hold at least two model indices");
  }
  std::vector<std::uint64_t> bounds(boundsV.size());
  for (R_xlen_t i = 0; i < boundsV.size(); ++i) {
    bounds[i] = asIndex(boundsV[i], "\"bounds\"");
    if (i > 0 && bounds[i] < bounds[i - 1]) {
      throw std::invalid_argument("\"bounds\" must not decrease");
    }
  }
  const std::size_t keep = asKeep(keepR);
  const quillmoor::ModelPrior prior = priorOf(space, priorType);
  const Rcpp::CharacterVector names = extraNamesOf(evaluator);
  const std::uint64_t size = quillmoor::streamSpaceSize(space);
  // FALSE: each range's own result, as cpp_streamRange gives it.
  if (TYPEOF(mergedR) == LGLSXP && Rf_xlength(mergedR) == 1 && LOGICAL(mergedR)[0] == 0) {
    const std::unique_ptr<quillmoor::ModelWalker> walker = evaluator.walker();
    Rcpp::List runs(static_cast<R_xlen_t>(bounds.size() - 1));
    for (std::size_t i = 0; i + 1 < bounds.size(); ++i) {
      runs[static_cast<R_xlen_t>(i)] =
          resultList(runRange(evaluator, space, prior, bounds[i], bounds[i + 1], keep, screen,
                              nullptr, deferred, walker.get()),
                     space.nCovs, space.nDegrees, names);
    }
    return runs;
  }
  std::vector<StreamResult> parts;
  if (!Rf_isNull(mergedR)) {
    int nCovs = 0, nDegrees = 0;
    Rcpp::CharacterVector mergedNames;
    parts.push_back(readResult(mergedR, nCovs, nDegrees, mergedNames, true));
    if (nCovs != space.nCovs || nDegrees != space.nDegrees ||
        mergedNames.size() != names.size()) {
      throw std::invalid_argument("\"merged\" is the result of another space");
    }
  }
  // One walk over the ranges, each range's sums folded in its turn; the
  // floor is that of the merge the batch starts from. A deferred reference
  // is taken range by range, each range evaluated in full until it is known.
  StreamModel floor{0, 0.0, 0.0, {}};
  const bool hasFloor = !parts.empty() && floorOf(parts[0], keep, floor);
  if (!deferred) {
    StreamResult merged = quillmoor::streamSearchRanges(
        space, prior, evaluator, bounds, keep, screen, parts.empty() ? nullptr : &parts[0],
        hasFloor ? &floor : nullptr);
    return resultList(merged, space.nCovs, space.nDegrees, names);
  }
  // With fewer kept models than the space holds, each range is merged at
  // once (a merge of at most `keep` models), which raises the floor.
  const bool eachRange = keep < size;
  for (std::size_t i = 0; i + 1 < bounds.size(); ++i) {
    StreamModel rangeFloor{0, 0.0, 0.0, {}};
    const bool hasRangeFloor = eachRange && !parts.empty() && floorOf(parts[0], keep, rangeFloor);
    parts.push_back(runRange(evaluator, space, prior, bounds[i], bounds[i + 1], keep, screen,
                             hasRangeFloor ? &rangeFloor : nullptr, deferred));
    if (eachRange) {
      StreamResult merged = quillmoor::mergeStreams(parts, keep);
      parts.clear();
      parts.push_back(std::move(merged));
    }
  }
  if (!eachRange) {
    StreamResult merged = quillmoor::mergeStreams(parts, keep);
    parts.clear();
    parts.push_back(std::move(merged));
  }
  return resultList(parts[0], space.nCovs, space.nDegrees, names);
}

// The data of a space prepared once in a process and used by every range it
// runs there: the design with the cross-products of its columns, formed
// when a model first needs them and kept for the later ranges. Held by an
// external pointer (tagged, and protecting the R data it was made from);
// one that was saved or sent to another process comes back empty.
struct PreparedStream {
  std::unique_ptr<quillmoor::ModelData> normal;
  std::unique_ptr<quillmoor::GlmModelData> glm;
};

SEXP preparedTag() { return Rf_install("quillmoor_prepared_stream"); }

// The prepared data that `dataR` points to, or nullptr when it is a space's
// data list (prepared afresh for the call); they must be of the given kind.
const PreparedStream* preparedOf(SEXP dataR, bool glm) {
  if (TYPEOF(dataR) != EXTPTRSXP) return nullptr;
  if (R_ExternalPtrTag(dataR) != preparedTag()) {
    throw std::invalid_argument("\"data\" is an external pointer of something else");
  }
  const auto* prepared = static_cast<const PreparedStream*>(R_ExternalPtrAddr(dataR));
  if (prepared == nullptr) {
    throw std::invalid_argument(
        "the prepared \"data\" belong to another process (saved or sent here); "
        "prepare them again in this one");
  }
  if (glm ? !prepared->glm : !prepared->normal) {
    throw std::invalid_argument(glm ? "the prepared \"data\" are of a normal space"
                                    : "the prepared \"data\" are of a generalised space");
  }
  return prepared;
}

// Runs `run(evaluator, space, screen, deferred)` on the evaluator of a
// space's data of the given kind: the data prepared by cpp_streamPrepare, or
// prepared afresh from the data list for this call.
template <class Run>
Rcpp::RObject withStreamEvaluator(bool glm, SEXP dataR, SEXP computationR, Run run) {
  const PreparedStream* prepared = preparedOf(dataR, glm);
  if (!glm) {
    std::unique_ptr<quillmoor::ModelData> own;
    if (!prepared) own = std::make_unique<quillmoor::ModelData>(dataR);
    const quillmoor::ModelData& data = prepared ? *prepared->normal : *own;
    const quillmoor::NormalEvaluator<quillmoor::ModelData> evaluator(data);
    return run(evaluator, quillmoor::spaceOf(data), quillmoor::ScreenRule(),
               static_cast<const DeferredReference*>(nullptr));
  }
  std::unique_ptr<quillmoor::GlmModelData> own;
  if (!prepared) own = std::make_unique<quillmoor::GlmModelData>(dataR);
  const quillmoor::GlmModelData& data = prepared ? *prepared->glm : *own;
  const quillmoor::Computation computation(computationR);
  const quillmoor::GlmEvaluator evaluator(data, computation);
  const quillmoor::ScreenRule screen = quillmoor::screenRuleOf(computation);
  const std::unique_ptr<DeferredReference> deferred = deferredReferenceOf(computationR, screen);
  return run(evaluator, quillmoor::spaceOf(data), screen, deferred.get());
}

}  // namespace

const quillmoor::ModelData* quillmoor::preparedNormalData(SEXP dataR) {
  const PreparedStream* prepared = preparedOf(dataR, false);
  return prepared ? prepared->normal.get() : nullptr;
}

const quillmoor::GlmModelData* quillmoor::preparedGlmData(SEXP dataR) {
  const PreparedStream* prepared = preparedOf(dataR, true);
  return prepared ? prepared->glm.get() : nullptr;
}

// The data of a space of the given kind, "normal" (computationR NULL) or
// "glm" (with its computation options), prepared for the ranges of this
// process (see PreparedStream).
extern "C" SEXP cpp_streamPrepare(SEXP kindR, SEXP dataR, SEXP computationR) {
  QM_ENTRY_BEGIN
  if (TYPEOF(dataR) == EXTPTRSXP) {
    throw std::invalid_argument("\"data\" must be the data list of a space");
  }
  const quillmoor::SpaceKind kind = quillmoor::checkedKind(kindR, dataR, computationR);
  const quillmoor::QuietConsole quiet(true);
  auto prepared = std::make_unique<PreparedStream>();
  if (kind == quillmoor::SpaceKind::normal) {
    prepared->normal = std::make_unique<quillmoor::ModelData>(dataR);
  } else {
    prepared->glm = std::make_unique<quillmoor::GlmModelData>(dataR);
  }
  Rcpp::XPtr<PreparedStream> ptr(prepared.release(), true, preparedTag(), dataR);
  return ptr;
  QM_ENTRY_END
}

// Models [range[1], range[2]) of a space of the given kind, "normal"
// (computationR NULL) or "glm" (with its computation options); keeps the
// best `keep`, and with a floor (NULL or c(log posterior, index) of a model
// that `keep` known models beat) only those that beat it. `dataR` is the
// space's data list or the data prepared from it by cpp_streamPrepare. The
// native warnings come back counted in the attribute "warnings" (message ->
// count). Generalised options that screen ("screenMargin") without a
// "screenReference" may name a file that will hold it ("screenReferenceFile",
// "screenReferenceWait"): the range starts at once and takes the reference
// when it is there.
extern "C" SEXP cpp_streamRange(SEXP kindR, SEXP dataR, SEXP priorType,
                                SEXP rangeR, SEXP keepR, SEXP computationR,
                                SEXP floorR) {
  QM_ENTRY_BEGIN
  const bool glm =
      quillmoor::checkedKind(kindR, dataR, computationR) == quillmoor::SpaceKind::glm;
  quillmoor::WarningCollector collector;
  const quillmoor::QuietConsole quiet(true);
  Rcpp::RObject result = withStreamEvaluator(
      glm, dataR, computationR,
      [&](const quillmoor::ModelEvaluator& evaluator, const SearchSpace& space,
          const quillmoor::ScreenRule& screen, const DeferredReference* deferred) {
        return Rcpp::RObject(rangeWith(evaluator, space, priorType, rangeR, keepR, screen,
                                       floorR, deferred));
      });
  result.attr("warnings") = quillmoor::asWarningCounts(collector);
  return result;
  QM_ENTRY_END
}

// Consecutive ranges of a space, [bounds[i], bounds[i + 1]) for each i, run
// in order and merged into `mergedR` (NULL, or the merge of the ranges
// before bounds[1] as cpp_streamMerge gives it), keeping the best `keep`:
// the result is that of merging `mergedR` with the ranges run one by one.
// With `mergedR` FALSE, the list of the ranges' own results instead.
// The other arguments are those of cpp_streamRange; a generalised space's
// options may name the file of a deferred screening reference as there.
// The native warnings of all the ranges come back counted in the
// attribute "warnings".
extern "C" SEXP cpp_streamRanges(SEXP kindR, SEXP dataR, SEXP priorType, SEXP boundsR,
                                 SEXP keepR, SEXP computationR, SEXP mergedR) {
  QM_ENTRY_BEGIN
  const bool glm =
      quillmoor::checkedKind(kindR, dataR, computationR) == quillmoor::SpaceKind::glm;
  quillmoor::WarningCollector collector;
  const quillmoor::QuietConsole quiet(true);
  Rcpp::RObject result = withStreamEvaluator(
      glm, dataR, computationR,
      [&](const quillmoor::ModelEvaluator& evaluator, const SearchSpace& space,
          const quillmoor::ScreenRule& screen, const DeferredReference* deferred) {
        return Rcpp::RObject(rangesWith(evaluator, space, priorType, boundsR, keepR, screen,
                                        mergedR, deferred));
      });
  result.attr("warnings") = quillmoor::asWarningCounts(collector);
  return result;
  QM_ENTRY_END
}

// The configurations of models given by index (mixed radix, the first
// covariate fastest), one row per index: covariate j's digit picks from
// allowedR[[j]], the degrees it may take. An integer matrix, or (columnsR
// TRUE) a list of one numeric vector per covariate, the columns of a table.
extern "C" SEXP cpp_decodeModels(SEXP indexR, SEXP allowedR, SEXP columnsR) {
  QM_ENTRY_BEGIN
  if (TYPEOF(columnsR) != LGLSXP || Rf_xlength(columnsR) != 1 ||
      LOGICAL(columnsR)[0] == NA_LOGICAL) {
    throw std::invalid_argument("\"columns\" must be TRUE or FALSE");
  }
  const bool columns = LOGICAL(columnsR)[0] != 0;
  const Rcpp::List allowed = quillmoor::asList(allowedR);
  const R_xlen_t nCovs = allowed.size();
  std::vector<std::vector<int>> grids(nCovs);
  double size = 1.0;
  for (R_xlen_t j = 0; j < nCovs; ++j) {
    const SEXP g = allowed[j];
    if ((TYPEOF(g) != INTSXP && TYPEOF(g) != REALSXP) || Rf_xlength(g) < 1) {
      throw std::invalid_argument(
          "each element of \"allowed\" must be a non-empty numeric vector of degrees");
    }
    const Rcpp::NumericVector v(g);
    for (R_xlen_t k = 0; k < v.size(); ++k) {
      if (!(v[k] >= 0.0) || v[k] > 1e6 || v[k] != std::floor(v[k])) {
        throw std::invalid_argument("the degrees in \"allowed\" must be whole numbers, 0 or more");
      }
      grids[j].push_back(static_cast<int>(v[k]));
    }
    size *= static_cast<double>(v.size());
    if (size > static_cast<double>(quillmoor::maxStreamModels)) {
      throw std::invalid_argument("\"allowed\" spans more than 2^40 models");
    }
  }
  if (TYPEOF(indexR) != REALSXP && TYPEOF(indexR) != INTSXP) {
    throw std::invalid_argument("\"index\" must be a numeric vector");
  }
  const Rcpp::NumericVector index(indexR);
  const R_xlen_t n = index.size();
  if (n > std::numeric_limits<int>::max() || nCovs > std::numeric_limits<int>::max()) {
    throw std::invalid_argument("\"index\" holds more models than a matrix can");
  }
  const std::uint64_t nModels = static_cast<std::uint64_t>(size);
  // The covariates in groups of consecutive ones whose digits together take
  // at most 4096 values: an index splits into one number per group (one
  // division each), and a table gives the degrees of the group's covariates.
  struct Group {
    R_xlen_t first, count;
    std::uint64_t radix;
    std::vector<int> degrees;  // [value * count + k]
  };
  std::vector<Group> groups;
  for (R_xlen_t j = 0; j < nCovs;) {
    Group g{j, 0, 1, {}};
    while (j < nCovs && (g.count == 0 || g.radix * grids[j].size() <= 4096)) {
      g.radix *= grids[j].size();
      ++g.count;
      ++j;
    }
    g.degrees.resize(static_cast<std::size_t>(g.radix * g.count));
    for (std::uint64_t v = 0; v < g.radix; ++v) {
      std::uint64_t rest = v;
      for (R_xlen_t k = 0; k < g.count; ++k) {
        const std::uint64_t radix = grids[g.first + k].size();
        g.degrees[v * g.count + k] = grids[g.first + k][rest % radix];
        rest /= radix;
      }
    }
    groups.push_back(std::move(g));
  }
  // Digits written through `put(j, i, degree)`, after every index is checked.
  const auto decode = [&](const auto& put) {
    for (R_xlen_t i = 0; i < n; ++i) {
      std::uint64_t rest = asIndex(index[i], "\"index\"");
      if (rest >= nModels) {
        throw std::invalid_argument("\"index\" must hold model indices below " +
                                    std::to_string(nModels));
      }
      for (const Group& g : groups) {
        const int* degrees = g.degrees.data() + (rest % g.radix) * g.count;
        rest /= g.radix;
        for (R_xlen_t k = 0; k < g.count; ++k) put(g.first + k, i, degrees[k]);
      }
    }
  };
  if (!columns) {
    Rcpp::IntegerMatrix configs(static_cast<int>(n), static_cast<int>(nCovs));
    int* out = configs.begin();
    decode([&](R_xlen_t j, R_xlen_t i, int degree) { out[j * n + i] = degree; });
    return configs;
  }
  // Every element is written below (or an error thrown before the list is
  // returned), so the columns need no filling first.
  Rcpp::List list(nCovs);
  std::vector<double*> out(nCovs);
  for (R_xlen_t j = 0; j < nCovs; ++j) {
    list[j] = Rcpp::NumericVector(Rcpp::no_init(n));
    out[j] = REAL(VECTOR_ELT(list, j));
  }
  decode([&](R_xlen_t j, R_xlen_t i, int degree) { out[j][i] = degree; });
  return list;
  QM_ENTRY_END
}

// Merges a list of range results in list order, keeping the best `keep`.
extern "C" SEXP cpp_streamMerge(SEXP resultsR, SEXP keepR) {
  QM_ENTRY_BEGIN
  const Rcpp::List results = quillmoor::asList(resultsR);
  if (results.size() < 1) {
    throw std::invalid_argument("there are no results to merge");
  }
  const std::size_t keep = asKeep(keepR);
  int nCovs = 0, nDegrees = 0;
  Rcpp::CharacterVector names;
  std::vector<StreamResult> parts;
  parts.reserve(results.size());
  for (R_xlen_t i = 0; i < results.size(); ++i) {
    quillmoor::checkInterrupt();
    parts.push_back(readResult(results[i], nCovs, nDegrees, names, i == 0));
  }
  const StreamResult merged = quillmoor::mergeStreams(parts, keep);
  return resultList(merged, nCovs, nDegrees, names);
  QM_ENTRY_END
}

// The reference of the screening of an enumeration of a generalised space:
// the hill climb over cheap values of at most `maxSteps` steps, then the full
// log posterior of the best model seen (NA when there is none). The data
// (a data list or prepared data) are those of a generalised space. Native
// warnings of the climb are dropped: the enumeration meets the same models.
extern "C" SEXP cpp_screenReference(SEXP dataR, SEXP priorType, SEXP computationR,
                                    SEXP maxStepsR) {
  QM_ENTRY_BEGIN
  const int maxSteps = quillmoor::asInt(maxStepsR);
  if (maxSteps == NA_INTEGER || maxSteps < 0) {
    throw std::invalid_argument("\"maxSteps\" must be a whole number, 0 or more");
  }
  quillmoor::WarningCollector collector;
  const quillmoor::QuietConsole quiet(true);
  quillmoor::checkKind(quillmoor::SpaceKind::glm, dataR, computationR,
                       "the screening reference is of generalised spaces");
  const PreparedStream* prepared = preparedOf(dataR, true);
  std::unique_ptr<quillmoor::GlmModelData> own;
  if (!prepared) own = std::make_unique<quillmoor::GlmModelData>(dataR);
  const quillmoor::GlmModelData& data = prepared ? *prepared->glm : *own;
  const quillmoor::Computation computation(computationR);
  const quillmoor::GlmEvaluator evaluator(data, computation);
  const SearchSpace space = spaceOf(data);
  const double reference = quillmoor::screenReferenceClimb(
      space, priorOf(space, priorType), evaluator, maxSteps);
  return Rcpp::wrap(std::isnan(reference) ? NA_REAL : reference);
  QM_ENTRY_END
}
