// Enumeration of a range of model indices with bounded memory: the models are
// decoded from their index (mixed radix, the first covariate varying
// fastest) and evaluated in index order, through the evaluator's walker
// where it has one, and only the best models, the log normaliser and the
// posterior mass per covariate and grid position are kept. Results of ranges
// merge exactly into the result of their union.
#ifndef QUILLMOOR_MODELS_STREAM_SEARCH_H
#define QUILLMOOR_MODELS_STREAM_SEARCH_H

#include <cstdint>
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
struct LogAccumulator {
  long double maxTerm = -INFINITY;
  long double scaledSum = 0.0L;
  void add(long double x);
  void merge(const LogAccumulator& other);
  long double value() const;  // minus infinity when empty
};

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

struct StreamResult {
  std::vector<StreamModel> best;   // at most "keep", in streamBetter order
  LogAccumulator normaliser;       // over the models that could be evaluated
  std::vector<LogAccumulator> mass;  // [cov * nDegrees + grid position]
  std::uint64_t nEvaluated = 0;
  std::uint64_t nBad = 0;          // models that could not be evaluated
};

// The number of models of the space: a grid of nDegrees for every covariate
// that may be smooth, two values (0, 1) for the others. Throws when it
// exceeds maxStreamModels.
std::uint64_t streamSpaceSize(const SearchSpace& space);

// Evaluates the models with indices in [from, to) and keeps the best
// "keep" of them. Models are screened by `screen`, whose fixed reference
// makes the result of a range independent of the other ranges. With a
// `floor` (a model that "keep" models already found beat, such as the last
// one kept by the results merged so far), models that do not beat it are
// not kept: none of them can be among the best "keep" of a union holding
// those models, so the merged list is the same, and a range sends back
// less. The normaliser and masses count every model either way.
StreamResult streamSearch(const SearchSpace& space, const ModelPrior& prior,
                          const ModelEvaluator& evaluator, std::uint64_t from,
                          std::uint64_t to, std::size_t keep,
                          const ScreenRule& screen = ScreenRule(),
                          const StreamModel* floor = nullptr);

// Merges range results in their order: normalisers and masses folded one
// result after the other in extended precision, the kept models cut to the
// best "keep" in streamBetter order (the same whatever the order). Consumes
// the kept models of "parts".
StreamResult mergeStreams(std::vector<StreamResult>& parts, std::size_t keep);

}  // namespace quillmoor

#endif
