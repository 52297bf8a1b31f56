// Streaming enumeration of model-index ranges and the exact merge of their
// results.
#include "models/stream_search.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <stdexcept>

#include "boundary/convert.h"

namespace quillmoor {

void LogAccumulator::add(long double x) {
  if (x > maxTerm) {
    scaledSum = scaledSum * std::exp(maxTerm - x) + 1.0L;
    maxTerm = x;
  } else {
    scaledSum += std::exp(x - maxTerm);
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
// for the others.
std::vector<int> radices(const SearchSpace& space) {
  std::vector<int> r(space.nCovs);
  for (int j = 0; j < space.nCovs; ++j) {
    r[j] = space.continuous[j] ? space.nDegrees : 2;
  }
  return r;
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
        levels(static_cast<std::size_t>(nCovs_) + 1, 0.0L) {}

  void add(double logPost, const std::vector<int>& degIndex) {
    const double d = logPost - reference;
    if (d >= -STREAM_SCALE_UP && d <= STREAM_SCALE_UP) {
      levels[0] += std::exp(d);
      return;
    }
    if (!(logPost >= reference - STREAM_SCALE_WINDOW) || logPost == INFINITY) {
      result.normaliser.add(logPost);
      for (int j = 0; j < nCovs; ++j) {
        result.mass[j * nDegrees + degIndex[j]].add(logPost);
      }
      return;
    }
    if (d > STREAM_SCALE_UP) {
      flush(degIndex);
      reference = logPost;
      levels[0] += 1.0L;
      return;
    }
    levels[0] += std::exp(static_cast<long double>(logPost) - reference);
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
  }

 private:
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
};

}  // namespace

bool streamBetter(const StreamModel& a, const StreamModel& b) {
  const double pa = logPostOf(a), pb = logPostOf(b);
  if (pa != pb) return pa > pb;
  return a.index < b.index;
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

StreamResult streamSearch(const SearchSpace& space, const ModelPrior& prior,
                          const ModelEvaluator& evaluator, std::uint64_t from,
                          std::uint64_t to, std::size_t keep,
                          const ScreenRule& screen, const StreamModel* floor) {
  const std::uint64_t size = streamSpaceSize(space);
  if (from > to || to > size) {
    throw std::invalid_argument("the range of model indices must lie in [0, " +
                                std::to_string(size) + "]");
  }
  if (keep < 1) throw std::invalid_argument("at least one model must be kept");
  const std::vector<int> radix = radices(space);
  int zeroPos = -1, onePos = -1;
  for (int k = 0; k < space.nDegrees; ++k) {
    if (space.degrees[k] == 0 && zeroPos < 0) zeroPos = k;
    if (space.degrees[k] == 1 && onePos < 0) onePos = k;
  }
  if (zeroPos < 0 || onePos < 0) {
    throw std::invalid_argument(
        "the grid of degrees of freedom must hold 0 and 1");
  }

  StreamResult result;
  result.mass.assign(static_cast<std::size_t>(space.nCovs) * space.nDegrees,
                     LogAccumulator());
  const bool keepAll = keep >= to - from;
  std::vector<StreamModel> heap;  // worst on top
  heap.reserve(std::min<std::uint64_t>(keep, to - from));
  const int nExtras = evaluator.nExtras();
  std::vector<double> extras(nExtras);
  // The evaluator's walker where it has one: the same values, faster.
  const std::unique_ptr<ModelWalker> walker = evaluator.walker();

  // The digits of the first index, then an odometer.
  std::vector<int> digit(space.nCovs, 0);
  {
    std::uint64_t rest = from;
    for (int j = 0; j < space.nCovs; ++j) {
      digit[j] = static_cast<int>(rest % radix[j]);
      rest /= radix[j];
    }
  }
  ScaledSums sums(result, space.nCovs, space.nDegrees);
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
  const auto positionOf = [&](int j) {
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
  }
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
    ++result.nEvaluated;
    if (std::isnan(logPost)) {
      ++result.nBad;
    } else if (logPost > -INFINITY) {
      sums.add(logPost, model.degIndex);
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
    if (index + 1 == to) break;
    // The next index: digits 0..top change (those below top wrap to 0).
    int top = 0;
    while (top < space.nCovs - 1 && digit[top] == radix[top] - 1) ++top;
    sums.carry(top, model.degIndex);
    for (int j = 0; j <= top; ++j) {
      digit[j] = (digit[j] + 1) % radix[j];
      const int pos = positionOf(j);
      if (priorByCounts) {
        prior.addCounts(j, model.degIndex[j], -1, nIncluded, nPossiblySmooth, nSmooth);
        prior.addCounts(j, pos, 1, nIncluded, nPossiblySmooth, nSmooth);
      }
      model.degIndex[j] = pos;
      model.config[j] = space.degrees[pos];
    }
  }
  sums.flush(model.degIndex);
  std::sort(heap.begin(), heap.end(), streamBetter);
  result.best = std::move(heap);
  return result;
}

namespace {

// The accumulator in the form a result takes through R: its value as the
// largest term, scale one. Folding canonical accumulators one result at a
// time gives the same bits however the results are batched.
void canonicalise(LogAccumulator& acc) {
  if (acc.scaledSum > 0.0L) {
    acc.maxTerm = acc.value();
    acc.scaledSum = 1.0L;
  }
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
  for (std::size_t i = 0; i < parts.size(); ++i) {
    StreamResult& part = parts[i];
    canonicalise(part.normaliser);
    merged.normaliser.merge(part.normaliser);
    canonicalise(merged.normaliser);
    for (std::size_t c = 0; c < merged.mass.size(); ++c) {
      canonicalise(part.mass[c]);
      merged.mass[c].merge(part.mass[c]);
      canonicalise(merged.mass[c]);
    }
    merged.nEvaluated += part.nEvaluated;
    merged.nBad += part.nBad;
    for (StreamModel& m : part.best) merged.best.push_back(std::move(m));
    part.best.clear();
  }
  if (merged.best.size() > keep) {
    std::nth_element(merged.best.begin(), merged.best.begin() + keep,
                     merged.best.end(), streamBetter);
    merged.best.resize(keep);
  }
  std::sort(merged.best.begin(), merged.best.end(), streamBetter);
  return merged;
}

}  // namespace quillmoor
