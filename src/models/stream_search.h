// Enumeration of a range of model indices with bounded memory: the models are
// decoded from their index (mixed radix, the first covariate varying
// fastest) and evaluated in index order, through the evaluator's walker
// where it has one, and only the best models, the log normaliser and the
// posterior mass per covariate and grid position are kept. Results of ranges
// merge exactly into the result of their union. For spaces with smooth
// covariates the posterior mass of every meta model (each covariate
// excluded, linear or smooth at any degree) is summed as well.
#ifndef QUILLMOOR_MODELS_STREAM_SEARCH_H
#define QUILLMOOR_MODELS_STREAM_SEARCH_H

#include <cstdint>
#include <functional>
#include <vector>

#include "models/evaluator.h"
#include "models/model_prior.h"
#include "models/search.h"

namespace quillmoor {

// Largest number of models a space may have for a streaming enumeration:
// indices stay exact in a double.
constexpr std::uint64_t maxStreamModels = std::uint64_t(1) << 40;

// A running log-sum-exp in extended precision: the largest term so far and
// the sum of the terms scaled by it. Terms that are not finite are skipped
// by the callers.
//
// A term whose scaled value is below half an ulp of the scaled sum leaves the
// sum unchanged (round to nearest), so add() passes it by without its
// exponential: skipBelow is a lower bound of log(that level) - maxTerm,
// valid while maxTerm equals skipMax and scaledSum is at least skipSum (the
// sum only grows between changes of maxTerm, so an old bound stays safe);
// otherwise it is recomputed. The result is the same to the last bit as
// adding every term.
struct LogAccumulator {
  long double maxTerm = -INFINITY;
  long double scaledSum = 0.0L;
  long double skipBelow = -INFINITY;
  long double skipMax = NAN;  // never equal: the first add() computes the bound
  long double skipSum = 0.0L;
  void add(long double x);
  void merge(const LogAccumulator& other);
  long double value() const;  // minus infinity when empty
  void refreshSkip();          // the bound from the present state
};

#ifdef QUILLMOOR_TEST_BUILD
// Test builds only: false makes LogAccumulator::add take the exponential of
// every term, the reference that the skip is checked against.
extern bool logAccumulatorSkips;
#endif

// One kept model: its index in the space, values, and the evaluator's extras.
struct StreamModel {
  std::uint64_t index;
  double logMargLik;
  double logPrior;
  std::vector<double> extras;
};

// Total order of kept models: larger log posterior first, ties (and models
// that could not be evaluated, which rank last) by smaller index.
bool streamBetter(const StreamModel& a, const StreamModel& b);

// Largest number of meta-model patterns whose masses an enumeration sums.
constexpr std::uint64_t maxMetaPatterns = std::uint64_t(1) << 20;

// The posterior mass of the meta models at cap 2 that the models summed
// fall into: a covariate excluded (digit 0), linear (1) or smooth at any
// degree above 1 (2). A meta model is keyed by its pattern index, mixed
// radix with the first covariate fastest: radix 3 for a covariate that may
// be smooth in a grid with a degree above 1, 2 for the others. Only the
// patterns that received a term are held, in increasing order.
struct MetaMasses {
  bool accumulated = false;  // false: no meta masses were summed
  std::vector<int> radix;    // per covariate, when accumulated
  std::vector<std::uint32_t> pattern;
  std::vector<LogAccumulator> mass;  // parallel to pattern
};

// The radices of the meta patterns of a space, or nothing when its meta
// models are not summed: a space without a covariate of radix 3 (its meta
// models are its models) or one of more than maxMetaPatterns patterns. It
// depends on the space alone, so every range decides alike.
std::vector<int> metaRadices(const SearchSpace& space);

struct StreamResult {
  std::vector<StreamModel> best;   // at most "keep", in streamBetter order
  LogAccumulator normaliser;       // over the models that could be evaluated
  std::vector<LogAccumulator> mass;  // [cov * nDegrees + grid position]
  std::uint64_t nEvaluated = 0;
  std::uint64_t nBad = 0;          // models that could not be evaluated
  MetaMasses meta;                 // over the models that could be evaluated
};

// The number of models of the space: a grid of nDegrees for every covariate
// that may be smooth, two values (0, 1) for the others; with grids of their
// own, the product of their lengths (each covariate's digit indexes its own
// grid). Throws when it exceeds maxStreamModels.
std::uint64_t streamSpaceSize(const SearchSpace& space);

// Evaluates the models with indices in [from, to) and keeps the best
// "keep" of them. Models are screened by `screen`, whose fixed reference
// makes the result of a range independent of the other ranges. With a
// `floor` (a model that "keep" models already found beat, such as the last
// one kept by the results merged so far), models that do not beat it are
// not kept: none of them can be among the best "keep" of a union holding
// those models, so the merged list is the same, and a range sends back
// less. The normaliser and masses count every model either way. A
// `walker` made by the evaluator (ModelEvaluator::walker) serves in place
// of the range's own, so that consecutive ranges share its stack: a model's
// values do not depend on the models the walker met before it.
StreamResult streamSearch(const SearchSpace& space, const ModelPrior& prior,
                          const ModelEvaluator& evaluator, std::uint64_t from,
                          std::uint64_t to, std::size_t keep,
                          const ScreenRule& screen = ScreenRule(),
                          const StreamModel* floor = nullptr,
                          ModelWalker* walker = nullptr);

// The fixed reference of a range's screening, for a range that starts
// before it is known: called before each model and while waiting, it
// returns true once the reference is known, with the reference (not a
// number: nothing is screened).
using ReferenceSource = std::function<bool(double& reference)>;

// The range as streamSearch gives it screened with ScreenRule{reference,
// margin}, for a reference that may become known only while the range
// runs: until `source` knows it, models are evaluated in full with their
// traces (ModelEvaluator::tracedLogMargLik), from which each then takes
// what screening keeps; at the end of the range it is waited for, polling
// every millisecond (interruptible) for at most `waitSeconds`, then an
// error. The result is the same to the last bit whenever the reference
// becomes known. For evaluators without a walker.
StreamResult streamSearchDeferred(const SearchSpace& space, const ModelPrior& prior,
                                  const ModelEvaluator& evaluator, std::uint64_t from,
                                  std::uint64_t to, std::size_t keep, double margin,
                                  const ReferenceSource& source, double waitSeconds,
                                  const StreamModel* floor = nullptr);

// Consecutive ranges [bounds[i], bounds[i + 1]) walked as one (one
// odometer, one `walker` if given, one list of kept models) and merged, in
// order, after `merged` (none: nullptr), the merge of the ranges before
// them: to the last bit what mergeStreams gives for `merged` and the
// streamSearch results of the ranges, each range's normaliser and masses
// summed on their own and folded in its turn. `floor` is as for
// streamSearch (such as the last of "keep" models of `merged`). Consumes the
// kept models of `merged`.
StreamResult streamSearchRanges(const SearchSpace& space, const ModelPrior& prior,
                                const ModelEvaluator& evaluator,
                                const std::vector<std::uint64_t>& bounds, std::size_t keep,
                                const ScreenRule& screen = ScreenRule(),
                                StreamResult* merged = nullptr,
                                const StreamModel* floor = nullptr,
                                ModelWalker* walker = nullptr);

// Merges range results in their order: normalisers and masses folded one
// result after the other in extended precision, the kept models cut to the
// best "keep" in streamBetter order (the same whatever the order). The meta
// masses are merged when every part has them, and dropped otherwise (a part
// without them leaves the sums incomplete). Consumes the kept models of "parts".
StreamResult mergeStreams(std::vector<StreamResult>& parts, std::size_t keep);

}  // namespace quillmoor

#endif
