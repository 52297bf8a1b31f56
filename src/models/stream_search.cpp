// Streaming enumeration of model-index ranges and the exact merge of their
// results.
#include "models/stream_search.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <iterator>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <unordered_map>

#include "boundary/convert.h"

namespace quillmoor {

namespace {

// The margin of the skip level: for s in [2^e, 2^(e+1)) half an ulp is
// 2^e * epsilon / 2 > s * epsilon / 4, and log(4) < 2 leaves room for the
// rounding of the log, the exponential and the difference.
const long double LOG_SKIP_MARGIN =
    std::log(std::numeric_limits<long double>::epsilon()) - 2.0L;
// Below this scaled sum nothing is skipped, so that a skipped term is never
// near the subnormal range, where the exponential's absolute error counts.
const long double MIN_SKIP_SUM = std::numeric_limits<long double>::min() /
                                 std::numeric_limits<long double>::epsilon() * 16.0L;

}  // namespace

#ifdef QUILLMOOR_TEST_BUILD
bool logAccumulatorSkips = true;
#endif

void LogAccumulator::refreshSkip() {
  skipMax = maxTerm;
  skipSum = scaledSum;
  skipBelow = (scaledSum >= MIN_SKIP_SUM && scaledSum < INFINITY)
                  ? std::log(scaledSum) + LOG_SKIP_MARGIN
                  : -INFINITY;
}

void LogAccumulator::add(long double x) {
  if (x > maxTerm) {
    scaledSum = scaledSum * std::exp(maxTerm - x) + 1.0L;
    maxTerm = x;
  } else {
    if (!(maxTerm == skipMax && scaledSum >= skipSum)) refreshSkip();
    const long double d = x - maxTerm;
#ifdef QUILLMOOR_TEST_BUILD
    if (logAccumulatorSkips && d < skipBelow) return;
#else
    if (d < skipBelow) return;  // exp(d) + scaledSum == scaledSum
#endif
    scaledSum += std::exp(d);
  }
}

void LogAccumulator::merge(const LogAccumulator& other) {
  if (!(other.scaledSum > 0.0L)) return;
  if (!(scaledSum > 0.0L)) {
    *this = other;
    return;
  }
  if (other.maxTerm > maxTerm) {
    scaledSum = scaledSum * std::exp(maxTerm - other.maxTerm) + other.scaledSum;
    maxTerm = other.maxTerm;
  } else {
    scaledSum += other.scaledSum * std::exp(other.maxTerm - maxTerm);
  }
}

long double LogAccumulator::value() const {
  if (!(scaledSum > 0.0L)) return -INFINITY;
  return maxTerm + std::log(scaledSum);
}

namespace {

double logPostOf(const StreamModel& m) {
  const double v = m.logMargLik + m.logPrior;
  return std::isnan(v) ? -INFINITY : v;
}

// The radix of every covariate: the grid for one that may be smooth, 0 and 1
// for the others; with grids of their own, the length of its own.
std::vector<int> radices(const SearchSpace& space) {
  std::vector<int> r(space.nCovs);
  for (int j = 0; j < space.nCovs; ++j) {
    r[j] = space.perCovariate() ? static_cast<int>(space.grids[j].size())
                                : (space.continuous[j] ? space.nDegrees : 2);
  }
  return r;
}

// The grid positions of degrees 0 and 1, which 0/1 covariates take.
struct ZeroOnePositions {
  int zero;
  int one;
};

// Throws unless [from, to) lies in the space's indices.
void checkRange(const SearchSpace& space, std::uint64_t from, std::uint64_t to) {
  const std::uint64_t size = streamSpaceSize(space);
  if (from > to || to > size) {
    throw std::invalid_argument("the range of model indices must lie in [0, " +
                                std::to_string(size) + "]");
  }
}

ZeroOnePositions zeroOnePositions(const SearchSpace& space) {
  ZeroOnePositions pos{-1, -1};
  for (int k = 0; k < space.nDegrees; ++k) {
    if (space.degrees[k] == 0 && pos.zero < 0) pos.zero = k;
    if (space.degrees[k] == 1 && pos.one < 0) pos.one = k;
  }
  if (pos.zero < 0 || pos.one < 0) {
    throw std::invalid_argument(
        "the grid of degrees of freedom must hold 0 and 1");
  }
  return pos;
}

// Worst first, so that the front of a heap is the model to evict.
struct WorseFirst {
  bool operator()(const StreamModel& a, const StreamModel& b) const {
    return streamBetter(a, b);
  }
};

// The normaliser and the masses of one range: every term is scaled by one
// shared reference, so that a model costs one exponential however many
// covariates it has, and the masses per covariate are summed by blocks: in
// index order covariate j keeps its grid position over runs of models, so
// a term goes to one running sum, and when the digits 0..top change, the
// runs of those covariates end and their sums go to the cells of the
// positions they had (level j's sum passing on to level j + 1), which costs
// a model a few additions on average whatever the number of covariates.
// The scaled sums stay in the range of a long double while the terms lie
// within STREAM_SCALE_WINDOW of the reference; a term more than
// STREAM_SCALE_UP above moves the reference (the sums so far go to the
// exact accumulators first), a term below the window goes to the exact
// accumulators directly. Terms up to STREAM_SCALE_UP away from the
// reference are scaled by a double exponential.
const long double STREAM_SCALE_WINDOW = 10000.0L;
const double STREAM_SCALE_UP = 700.0;

class ScaledSums {
 public:
  ScaledSums(StreamResult& result_, int nCovs_, int nDegrees_)
      : result(result_),
        nCovs(nCovs_),
        nDegrees(nDegrees_),
        cells(result_.mass.size(), 0.0L),
        levels(static_cast<std::size_t>(nCovs_) + 1, 0.0L),
        metaOn(result_.meta.accumulated) {}

  // A term of a model with the given grid positions and, when meta masses
  // are summed, meta pattern.
  void add(double logPost, const std::vector<int>& degIndex,
           std::uint32_t pattern) {
    const double d = logPost - reference;
    if (d >= -STREAM_SCALE_UP && d <= STREAM_SCALE_UP) {
      const double term = std::exp(d);
      levels[0] += term;
      if (metaOn) metaScaled[metaSlotOf(pattern)] += term;
      return;
    }
    if (!(logPost >= reference - STREAM_SCALE_WINDOW) || logPost == INFINITY) {
      result.normaliser.add(logPost);
      for (int j = 0; j < nCovs; ++j) {
        result.mass[j * nDegrees + degIndex[j]].add(logPost);
      }
      if (metaOn) metaExact[metaSlotOf(pattern)].add(logPost);
      return;
    }
    if (d > STREAM_SCALE_UP) {
      flush(degIndex);
      reference = logPost;
      levels[0] += 1.0L;
      if (metaOn) metaScaled[metaSlotOf(pattern)] += 1.0L;
      return;
    }
    const long double term = std::exp(static_cast<long double>(logPost) - reference);
    levels[0] += term;
    if (metaOn) metaScaled[metaSlotOf(pattern)] += term;
  }

  // The digits 0..top are about to change: their runs end at the positions
  // degIndex holds.
  void carry(int top, const std::vector<int>& degIndex) {
    for (int j = 0; j <= top; ++j) {
      cells[j * nDegrees + degIndex[j]] += levels[j];
      levels[j + 1] += levels[j];
      levels[j] = 0.0L;
    }
  }

  // Ends every run at degIndex and folds the scaled sums into the exact
  // accumulators.
  void flush(const std::vector<int>& degIndex) {
    carry(nCovs - 1, degIndex);
    result.normaliser.merge(LogAccumulator{reference, levels[nCovs]});
    levels[nCovs] = 0.0L;
    for (std::size_t c = 0; c < cells.size(); ++c) {
      result.mass[c].merge(LogAccumulator{reference, cells[c]});
      cells[c] = 0.0L;
    }
    for (std::size_t k = 0; k < metaScaled.size(); ++k) {
      metaExact[k].merge(LogAccumulator{reference, metaScaled[k]});
      metaScaled[k] = 0.0L;
    }
  }

  // After the last flush: the meta masses of the patterns touched, in
  // increasing order of pattern.
  void finishMeta() {
    if (!metaOn) return;
    std::vector<std::uint32_t> order(metaPattern.size());
    for (std::size_t k = 0; k < order.size(); ++k) order[k] = static_cast<std::uint32_t>(k);
    std::sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) {
      return metaPattern[a] < metaPattern[b];
    });
    MetaMasses& meta = result.meta;
    meta.pattern.clear();
    meta.mass.clear();
    for (std::uint32_t k : order) {
      if (!(metaExact[k].scaledSum > 0.0L)) continue;
      meta.pattern.push_back(metaPattern[k]);
      meta.mass.push_back(metaExact[k]);
    }
  }

 private:
  // The slot of a pattern, made on its first term. Consecutive models often
  // share their pattern (spline degrees of the first covariate), so the
  // last one is remembered.
  std::size_t metaSlotOf(std::uint32_t pattern) {
    if (pattern == lastPattern && !metaPattern.empty()) return lastSlot;
    const auto found = metaSlot.find(pattern);
    std::size_t slot;
    if (found != metaSlot.end()) {
      slot = found->second;
    } else {
      slot = metaPattern.size();
      metaSlot.emplace(pattern, slot);
      metaPattern.push_back(pattern);
      metaScaled.push_back(0.0L);
      metaExact.emplace_back();
    }
    lastPattern = pattern;
    lastSlot = slot;
    return slot;
  }

  StreamResult& result;
  int nCovs;
  std::size_t nDegrees;
  std::vector<long double> cells;
  // levels[j]: the scaled terms of the current run of covariate j not yet
  // in its cell; levels[nCovs]: the terms of the range so far.
  std::vector<long double> levels;
  // Minus infinity until the first term, which then sets it: every term
  // lies above minus infinity minus the window.
  double reference = -INFINITY;
  // The meta models: per slot its pattern, its terms scaled by the
  // reference since the last flush, and its exact accumulator.
  bool metaOn;
  std::unordered_map<std::uint32_t, std::size_t> metaSlot;
  std::vector<std::uint32_t> metaPattern;
  std::vector<long double> metaScaled;
  std::vector<LogAccumulator> metaExact;
  std::uint32_t lastPattern = 0;
  std::size_t lastSlot = 0;
};

// The meta digit of a grid position of degree d: excluded, linear, smooth.
int metaDigitOfDegree(int d) { return d <= 0 ? 0 : (d == 1 ? 1 : 2); }

}  // namespace

bool streamBetter(const StreamModel& a, const StreamModel& b) {
  const double pa = logPostOf(a), pb = logPostOf(b);
  if (pa != pb) return pa > pb;
  return a.index < b.index;
}

std::vector<int> metaRadices(const SearchSpace& space) {
  bool anyGridSmooth = false;
  for (int k = 0; k < space.nDegrees; ++k) {
    if (space.degrees[k] > 1) anyGridSmooth = true;
  }
  std::vector<int> r(space.nCovs, 2);
  bool anySmooth = false;
  std::uint64_t count = 1;
  for (int j = 0; j < space.nCovs; ++j) {
    if (space.continuous[j] && anyGridSmooth) {
      r[j] = 3;
      anySmooth = true;
    }
    count *= static_cast<std::uint64_t>(r[j]);
    if (count > maxMetaPatterns) return {};
  }
  if (!anySmooth) return {};
  return r;
}

std::uint64_t streamSpaceSize(const SearchSpace& space) {
  if (space.nDegrees < 1) {
    throw std::invalid_argument("the grid of degrees of freedom is empty");
  }
  std::uint64_t size = 1;
  for (int r : radices(space)) {
    if (size > maxStreamModels / static_cast<std::uint64_t>(r)) {
      throw std::invalid_argument(
          "the space has more than 2^40 models, more than an enumeration "
          "handles");
    }
    size *= static_cast<std::uint64_t>(r);
  }
  return size;
}

namespace {

// Kept models in streamBetter order: sorted by their keys (log posterior,
// index; small and compared inline), then moved into place along the
// cycles of the permutation, without a second list of models.
std::vector<StreamModel> sortedBest(std::vector<StreamModel> models) {
  struct Key {
    double logPost;
    std::uint64_t index;
    std::size_t at;
  };
  std::vector<Key> keys(models.size());
  for (std::size_t i = 0; i < models.size(); ++i) {
    keys[i] = Key{logPostOf(models[i]), models[i].index, i};
  }
  std::sort(keys.begin(), keys.end(), [](const Key& a, const Key& b) {
    if (a.logPost != b.logPost) return a.logPost > b.logPost;
    return a.index < b.index;
  });
  // Position i takes the model at keys[i].at; a position done is marked.
  const std::size_t done = std::numeric_limits<std::size_t>::max();
  for (std::size_t i = 0; i < keys.size(); ++i) {
    if (keys[i].at == done) continue;
    if (keys[i].at == i) {
      keys[i].at = done;
      continue;
    }
    StreamModel first = std::move(models[i]);
    std::size_t j = i;
    while (true) {
      const std::size_t from = keys[j].at;
      keys[j].at = done;
      if (from == i) {
        models[j] = std::move(first);
        break;
      }
      models[j] = std::move(models[from]);
      j = from;
    }
  }
  return models;
}

// Checks the cut points of consecutive ranges: at least two, not decreasing.
void checkBounds(const SearchSpace& space, const std::vector<std::uint64_t>& bounds) {
  if (bounds.size() < 2) {
    throw std::invalid_argument("the ranges need at least two cut points");
  }
  for (std::size_t i = 0; i + 1 < bounds.size(); ++i) {
    if (bounds[i + 1] < bounds[i]) {
      throw std::invalid_argument("the cut points of the ranges must not decrease");
    }
  }
  checkRange(space, bounds.front(), bounds.back());
}

// Walks the models of the consecutive ranges [bounds[i], bounds[i + 1]) in
// index order with one odometer, one walker and one list of kept models:
// the best "keep" of them all (sorted), beyond `floor` where there is one.
// The normaliser, masses, meta masses and counts are summed per range, and
// each range's sums (a result without kept models) go to `done` in range
// order as the range ends, empty ranges included: each is what streamSearch
// gives for the range alone.
template <class Done>
std::vector<StreamModel> walkRanges(const SearchSpace& space, const ModelPrior& prior,
                                    const ModelEvaluator& evaluator,
                                    const std::vector<std::uint64_t>& bounds,
                                    std::size_t keep, const ScreenRule& screen,
                                    const StreamModel* floor, ModelWalker* sharedWalker,
                                    Done done) {
  checkBounds(space, bounds);
  if (keep < 1) throw std::invalid_argument("at least one model must be kept");
  const std::uint64_t from = bounds.front(), to = bounds.back();
  const std::vector<int> radix = radices(space);
  const ZeroOnePositions zeroOne = zeroOnePositions(space);
  const int zeroPos = zeroOne.zero, onePos = zeroOne.one;

  const std::vector<int> metaRadix = metaRadices(space);
  const bool metaOn = !metaRadix.empty();
  const auto freshPart = [&]() {
    StreamResult part;
    part.mass.assign(static_cast<std::size_t>(space.nCovs) * space.nDegrees,
                     LogAccumulator());
    part.meta.radix = metaRadix;
    part.meta.accumulated = metaOn;
    return part;
  };
  // The meta pattern of the current model follows the digits that change:
  // the weight of each covariate's digit, and the meta digit of each grid
  // position.
  std::vector<std::int64_t> metaWeight(space.nCovs, 0);
  std::vector<int> metaDigit(space.nDegrees, 0);
  if (metaOn) {
    std::int64_t w = 1;
    for (int j = 0; j < space.nCovs; ++j) {
      metaWeight[j] = w;
      w *= metaRadix[j];
    }
    for (int k = 0; k < space.nDegrees; ++k) {
      metaDigit[k] = metaDigitOfDegree(space.degrees[k]);
    }
  }
  std::int64_t pattern = 0;
  const bool keepAll = keep >= to - from;
  std::vector<StreamModel> heap;  // worst on top
  heap.reserve(std::min<std::uint64_t>(keep, to - from));
  const int nExtras = evaluator.nExtras();
  std::vector<double> extras(nExtras);
  // The evaluator's walker where it has one: the same values, faster.
  const std::unique_ptr<ModelWalker> ownWalker =
      sharedWalker ? nullptr : evaluator.walker();
  ModelWalker* const walker = sharedWalker ? sharedWalker : ownWalker.get();

  // The digits of the first index, then an odometer.
  std::vector<int> digit(space.nCovs, 0);
  {
    std::uint64_t rest = from;
    for (int j = 0; j < space.nCovs; ++j) {
      digit[j] = static_cast<int>(rest % radix[j]);
      rest /= radix[j];
    }
  }
  // A prior that depends on the counts of included, possibly smooth and
  // smooth covariates alone is looked up by them, each count triple
  // evaluated once; the counts follow the digits that change.
  const bool priorByCounts = prior.byCounts() &&
                             prior.continuous.size() >= static_cast<std::size_t>(space.nCovs);
  const std::size_t nCounts = static_cast<std::size_t>(space.nCovs) + 1;
  std::vector<double> priorOfCounts;
  if (priorByCounts) {
    priorOfCounts.assign(nCounts * nCounts * nCounts,
                         std::numeric_limits<double>::quiet_NaN());
  }
  const bool ownGrids = space.perCovariate();
  const auto positionOf = [&](int j) {
    if (ownGrids) return space.grids[j][digit[j]];
    return space.continuous[j] ? digit[j] : (digit[j] == 0 ? zeroPos : onePos);
  };
  ModelPar model(std::vector<double>(space.nCovs, 0.0));
  model.degIndex.assign(space.nCovs, 0);
  int nIncluded = 0, nPossiblySmooth = 0, nSmooth = 0;
  for (int j = 0; j < space.nCovs; ++j) {
    const int pos = positionOf(j);
    model.degIndex[j] = pos;
    model.config[j] = space.degrees[pos];
    if (priorByCounts) prior.addCounts(j, pos, 1, nIncluded, nPossiblySmooth, nSmooth);
    if (metaOn) pattern += metaWeight[j] * metaDigit[pos];
  }

  // The sums of the current range; a range that ends hands them on and
  // the next one starts afresh, as a range run alone would.
  StreamResult part = freshPart();
  auto sums = std::make_unique<ScaledSums>(part, space.nCovs, space.nDegrees);
  std::size_t range = 0;
  const auto endRange = [&]() {
    sums->flush(model.degIndex);
    sums->finishMeta();
    done(part);
    part = freshPart();
    sums = std::make_unique<ScaledSums>(part, space.nCovs, space.nDegrees);
    ++range;
  };
  // Ranges that end where they start (before the first model, or after
  // the range that just ended) hold no model.
  const auto endEmptyRanges = [&]() {
    while (range + 1 < bounds.size() && bounds[range + 1] == bounds[range]) endRange();
  };
  endEmptyRanges();
  for (std::uint64_t index = from; index < to; ++index) {
    if ((index - from) % 256 == 0) checkInterrupt();
    double logPrior;
    if (priorByCounts) {
      double& memo =
          priorOfCounts[(nIncluded * nCounts + nPossiblySmooth) * nCounts + nSmooth];
      if (std::isnan(memo)) memo = prior.logPriorOfCounts(nIncluded, nPossiblySmooth, nSmooth);
      logPrior = memo;
    } else {
      logPrior = prior.getLogPrior(model);
    }
    // A walker (linear-only normal spaces) evaluates every model in full;
    // other evaluators may keep a cheap value below the screening floor.
    const double logMargLik =
        walker ? walker->logMargLik(model, extras.data())
               : evaluator.screenedLogMargLik(model, extras.data(),
                                              screen.floorFor(logPrior));
    StreamModel entry{index, logMargLik, logPrior, {}};
    const double logPost = entry.logMargLik + entry.logPrior;
    ++part.nEvaluated;
    if (std::isnan(logPost)) {
      ++part.nBad;
    } else if (logPost > -INFINITY) {
      sums->add(logPost, model.degIndex, static_cast<std::uint32_t>(pattern));
    }
    if (floor && !streamBetter(entry, *floor)) {
      // Beaten by "keep" models known elsewhere.
    } else if (keepAll) {
      // Every model of the range is kept: no heap, one sort at the end.
      entry.extras = extras;
      heap.push_back(std::move(entry));
    } else if (heap.size() < keep || streamBetter(entry, heap.front())) {
      entry.extras = extras;
      if (heap.size() == keep) {
        std::pop_heap(heap.begin(), heap.end(), WorseFirst());
        heap.back() = std::move(entry);
      } else {
        heap.push_back(std::move(entry));
      }
      std::push_heap(heap.begin(), heap.end(), WorseFirst());
    }
    if (index + 1 == bounds[range + 1]) {
      endRange();
      endEmptyRanges();
    }
    if (index + 1 == to) break;
    // The next index: digits 0..top change (those below top wrap to 0).
    int top = 0;
    while (top < space.nCovs - 1 && digit[top] == radix[top] - 1) ++top;
    sums->carry(top, model.degIndex);
    for (int j = 0; j <= top; ++j) {
      digit[j] = (digit[j] + 1) % radix[j];
      const int pos = positionOf(j);
      if (priorByCounts) {
        prior.addCounts(j, model.degIndex[j], -1, nIncluded, nPossiblySmooth, nSmooth);
        prior.addCounts(j, pos, 1, nIncluded, nPossiblySmooth, nSmooth);
      }
      if (metaOn) {
        pattern += metaWeight[j] * (metaDigit[pos] - metaDigit[model.degIndex[j]]);
      }
      model.degIndex[j] = pos;
      model.config[j] = space.degrees[pos];
    }
  }
  return sortedBest(std::move(heap));
}

}  // namespace

StreamResult streamSearch(const SearchSpace& space, const ModelPrior& prior,
                          const ModelEvaluator& evaluator, std::uint64_t from,
                          std::uint64_t to, std::size_t keep,
                          const ScreenRule& screen, const StreamModel* floor,
                          ModelWalker* sharedWalker) {
  checkRange(space, from, to);
  StreamResult result;
  std::vector<StreamModel> best =
      walkRanges(space, prior, evaluator, {from, to}, keep, screen, floor, sharedWalker,
                 [&](StreamResult& part) { result = std::move(part); });
  result.best = std::move(best);
  return result;
}

namespace {

// Serves the evaluations of a range from traces of its first models (in
// index order), then from the evaluator itself; each model is asked for
// once, in order, as streamSearch does.
class TracedPrefix : public ModelEvaluator {
 public:
  TracedPrefix(const ModelEvaluator& evaluator_,
               const std::vector<std::vector<double>>& configs_,
               const std::vector<ScreenTrace>& traces_)
      : evaluator(evaluator_), configs(configs_), traces(traces_) {}

  double logMargLik(const ModelPar& model, double* extras) const override {
    return screenedLogMargLik(model, extras, -INFINITY);
  }
  double screenedLogMargLik(const ModelPar& model, double* extras,
                            double floor) const override {
    if (next < traces.size()) {
      if (model.config != configs[next]) {
        throw std::logic_error("a range's traced models came back out of order");
      }
      return traces[next++].under(floor, extras);
    }
    return evaluator.screenedLogMargLik(model, extras, floor);
  }
  int nExtras() const override { return evaluator.nExtras(); }
  const char* extraName(int k) const override { return evaluator.extraName(k); }

 private:
  const ModelEvaluator& evaluator;
  const std::vector<std::vector<double>>& configs;
  const std::vector<ScreenTrace>& traces;
  mutable std::size_t next = 0;
};

// The configuration of the model of an index, as streamSearch decodes it.
std::vector<double> configOfIndex(const SearchSpace& space, const std::vector<int>& radix,
                                  ZeroOnePositions zeroOne, std::uint64_t index) {
  std::vector<double> config(space.nCovs);
  for (int j = 0; j < space.nCovs; ++j) {
    const int digit = static_cast<int>(index % radix[j]);
    index /= radix[j];
    const int pos = space.perCovariate()
                        ? space.grids[j][digit]
                        : (space.continuous[j] ? digit : (digit == 0 ? zeroOne.zero : zeroOne.one));
    config[j] = space.degrees[pos];
  }
  return config;
}

}  // namespace

StreamResult streamSearchDeferred(const SearchSpace& space, const ModelPrior& prior,
                                  const ModelEvaluator& evaluator, std::uint64_t from,
                                  std::uint64_t to, std::size_t keep, double margin,
                                  const ReferenceSource& source, double waitSeconds,
                                  const StreamModel* floor) {
  checkRange(space, from, to);
  if (evaluator.walker()) {
    throw std::invalid_argument("a range with a walker is not screened");
  }
  const std::vector<int> radix = radices(space);
  const ZeroOnePositions zeroOne = zeroOnePositions(space);
  // Full evaluations with their traces until the reference is known.
  std::vector<std::vector<double>> configs;
  std::vector<ScreenTrace> traces;
  std::vector<double> extras(evaluator.nExtras());
  double reference = std::numeric_limits<double>::quiet_NaN();
  bool known = source(reference);
  for (std::uint64_t index = from; index < to && !known; ++index) {
    checkInterrupt();
    ModelPar model(configOfIndex(space, radix, zeroOne, index));
    model.compDegIndex(space.degrees);
    traces.emplace_back();
    evaluator.tracedLogMargLik(model, extras.data(), traces.back());
    configs.push_back(model.config);
    known = source(reference);
  }
  const auto started = std::chrono::steady_clock::now();
  while (!known) {
    checkInterrupt();
    const double waited = std::chrono::duration<double>(
        std::chrono::steady_clock::now() - started).count();
    if (!(waited <= waitSeconds)) {
      char limit[32];
      std::snprintf(limit, sizeof limit, "%g", waitSeconds);
      throw std::runtime_error("the reference of the screening did not arrive within " +
                               std::string(limit) + " seconds");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    known = source(reference);
  }
  const TracedPrefix served(evaluator, configs, traces);
  return streamSearch(space, prior, served, from, to, keep, ScreenRule{reference, margin},
                      floor);
}

namespace {

// The accumulator in the form a result takes through R: its value as the
// largest term, scale one. Folding canonical accumulators one result at a
// time gives the same bits however the results are batched.
void canonicalise(LogAccumulator& acc) {
  // At scale one the value is the largest term already.
  if (acc.scaledSum > 0.0L && acc.scaledSum != 1.0L) {
    acc.maxTerm = acc.value();
    acc.scaledSum = 1.0L;
  }
}

// Folds the normaliser and the masses of a part into the merged ones,
// canonical before and after each fold.
void foldMasses(StreamResult& merged, StreamResult& part) {
  canonicalise(part.normaliser);
  merged.normaliser.merge(part.normaliser);
  canonicalise(merged.normaliser);
  for (std::size_t c = 0; c < merged.mass.size(); ++c) {
    canonicalise(part.mass[c]);
    merged.mass[c].merge(part.mass[c]);
    canonicalise(merged.mass[c]);
  }
}

// Folds the meta masses of a part into the merged ones, pattern by pattern
// in increasing order, canonical on both sides as for the other sums.
void mergeMeta(MetaMasses& merged, MetaMasses& part) {
  for (std::size_t k = 0; k + 1 < part.pattern.size(); ++k) {
    if (!(part.pattern[k] < part.pattern[k + 1])) {
      throw std::invalid_argument("the meta patterns of a result must increase");
    }
  }
  std::vector<std::uint32_t> pattern;
  std::vector<LogAccumulator> mass;
  pattern.reserve(merged.pattern.size() + part.pattern.size());
  mass.reserve(merged.pattern.size() + part.pattern.size());
  std::size_t a = 0, b = 0;
  while (a < merged.pattern.size() || b < part.pattern.size()) {
    if (b == part.pattern.size() ||
        (a < merged.pattern.size() && merged.pattern[a] < part.pattern[b])) {
      pattern.push_back(merged.pattern[a]);
      mass.push_back(merged.mass[a]);
      ++a;
      continue;
    }
    LogAccumulator acc;
    if (a < merged.pattern.size() && merged.pattern[a] == part.pattern[b]) {
      acc = merged.mass[a];
      ++a;
    }
    LogAccumulator term = part.mass[b];
    canonicalise(term);
    acc.merge(term);
    canonicalise(acc);
    if (acc.scaledSum > 0.0L) {
      pattern.push_back(part.pattern[b]);
      mass.push_back(acc);
    }
    ++b;
  }
  merged.pattern = std::move(pattern);
  merged.mass = std::move(mass);
}

}  // namespace

StreamResult mergeStreams(std::vector<StreamResult>& parts, std::size_t keep) {
  if (parts.empty()) throw std::invalid_argument("there are no results to merge");
  StreamResult merged;
  merged.mass.assign(parts[0].mass.size(), LogAccumulator());
  std::size_t total = 0;
  for (const StreamResult& part : parts) {
    if (part.mass.size() != merged.mass.size()) {
      throw std::invalid_argument(
          "results of different spaces cannot be merged");
    }
    total += part.best.size();
  }
  merged.best.reserve(total);
  bool allMeta = true;
  const StreamResult* withMeta = nullptr;
  for (const StreamResult& part : parts) {
    if (!part.meta.accumulated) {
      allMeta = false;
    } else if (!withMeta) {
      withMeta = &part;
    } else if (part.meta.radix != withMeta->meta.radix) {
      throw std::invalid_argument(
          "results of different spaces cannot be merged (their meta models differ)");
    }
  }
  if (allMeta) {
    merged.meta.accumulated = true;
    merged.meta.radix = parts[0].meta.radix;
  }
  bool runsSorted = true;
  std::vector<std::size_t> runEnds{0};
  for (std::size_t i = 0; i < parts.size(); ++i) {
    StreamResult& part = parts[i];
    foldMasses(merged, part);
    if (allMeta) mergeMeta(merged.meta, part.meta);
    merged.nEvaluated += part.nEvaluated;
    merged.nBad += part.nBad;
    runsSorted = runsSorted &&
                 std::is_sorted(part.best.begin(), part.best.end(), streamBetter);
    for (StreamModel& m : part.best) merged.best.push_back(std::move(m));
    part.best.clear();
    runEnds.push_back(merged.best.size());
  }
  if (runsSorted) {
    // The parts' models, each part in order, merged pairwise (n log k for k
    // parts rather than sorted afresh): the same order, which is total.
    const auto begin = merged.best.begin();
    while (runEnds.size() > 2) {
      std::vector<std::size_t> next{0};
      for (std::size_t r = 0; r + 2 < runEnds.size(); r += 2) {
        std::inplace_merge(begin + runEnds[r], begin + runEnds[r + 1], begin + runEnds[r + 2],
                           streamBetter);
        next.push_back(runEnds[r + 2]);
      }
      if ((runEnds.size() - 1) % 2 == 1) next.push_back(runEnds.back());
      runEnds.swap(next);
    }
    if (merged.best.size() > keep) merged.best.resize(keep);
    return merged;
  }
  if (merged.best.size() > keep) {
    std::nth_element(merged.best.begin(), merged.best.begin() + keep,
                     merged.best.end(), streamBetter);
    merged.best.resize(keep);
  }
  std::sort(merged.best.begin(), merged.best.end(), streamBetter);
  return merged;
}

namespace {

// Folds the sums of a range result (normaliser, masses, meta masses, counts)
// into the merge of the results before it, `merged` (none yet: `first`), in
// the steps mergeStreams takes for each part: the same bits.
void foldSums(StreamResult& merged, StreamResult& part, bool first) {
  if (first) {
    merged.normaliser = LogAccumulator();
    merged.mass.assign(part.mass.size(), LogAccumulator());
    merged.meta = MetaMasses();
    merged.meta.accumulated = part.meta.accumulated;
    merged.meta.radix = part.meta.radix;
    merged.nEvaluated = 0;
    merged.nBad = 0;
  } else if (part.mass.size() != merged.mass.size()) {
    throw std::invalid_argument("results of different spaces cannot be merged");
  }
  if (!part.meta.accumulated) {
    // A part without meta masses leaves the sums incomplete.
    merged.meta = MetaMasses();
  } else if (merged.meta.accumulated && part.meta.radix != merged.meta.radix) {
    throw std::invalid_argument(
        "results of different spaces cannot be merged (their meta models differ)");
  }
  foldMasses(merged, part);
  if (merged.meta.accumulated) mergeMeta(merged.meta, part.meta);
  merged.nEvaluated += part.nEvaluated;
  merged.nBad += part.nBad;
}

}  // namespace

StreamResult streamSearchRanges(const SearchSpace& space, const ModelPrior& prior,
                                const ModelEvaluator& evaluator,
                                const std::vector<std::uint64_t>& bounds, std::size_t keep,
                                const ScreenRule& screen, StreamResult* merged,
                                const StreamModel* floor, ModelWalker* walker) {
  StreamResult out;
  bool first = true;
  if (merged) {
    if (!std::is_sorted(merged->best.begin(), merged->best.end(), streamBetter)) {
      std::sort(merged->best.begin(), merged->best.end(), streamBetter);
    }
    foldSums(out, *merged, true);
    first = false;
  }
  std::vector<StreamModel> best =
      walkRanges(space, prior, evaluator, bounds, keep, screen, floor, walker,
                 [&](StreamResult& part) {
                   foldSums(out, part, first);
                   first = false;
                 });
  if (!merged || merged->best.empty()) {
    out.best = std::move(best);
  } else {
    // Both lists in order, and the order total: merged, then cut.
    out.best.reserve(merged->best.size() + best.size());
    std::merge(std::make_move_iterator(merged->best.begin()),
               std::make_move_iterator(merged->best.end()),
               std::make_move_iterator(best.begin()), std::make_move_iterator(best.end()),
               std::back_inserter(out.best), streamBetter);
    merged->best.clear();
  }
  if (out.best.size() > keep) out.best.resize(keep);
  return out;
}

}  // namespace quillmoor
