// Exhaustive enumeration and the Metropolis-Hastings chain over models.
#include "models/search.h"

#include <R_ext/Random.h>

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>

#include "boundary/convert.h"
#include "boundary/status_bar.h"
#include "numerics/random.h"
#include "numerics/safe_sum.h"

namespace quillmoor {

ExhaustiveResult exhaustiveSearch(const SearchSpace& space,
                                  const ModelPrior& prior,
                                  const ConfigurationMatrix& configurations,
                                  const ModelEvaluator& evaluator,
                                  bool showBar, const ScreenRule& screen) {
  const int N = configurations.nRows;
  if (N > 0 && configurations.nCols < space.nCovs) {
    throw std::invalid_argument(
        "the configuration matrix has fewer columns than covariates");
  }
  const StatusBar bar(showBar, 20, 5, N);
  SafeSum sum;
  bool anyNaN = false;

  ExhaustiveResult result;
  std::vector<double>& logMargLik = result.logMargLik;
  std::vector<double>& logPrior = result.logPrior;
  std::vector<double>& post = result.post;
  logMargLik.resize(N);
  logPrior.resize(N);
  post.resize(N);
  const int nExtras = evaluator.nExtras();
  result.extras.assign(nExtras, std::vector<double>(N));
  std::vector<double> extras(nExtras);
  ModelPar model(std::vector<double>(space.nCovs));
  for (int r = 0; r < N; ++r) {
    checkInterrupt();
    for (int j = 0; j < space.nCovs; ++j) {
      const int value = configurations(r, j);
      model.config[j] = (value == NA_INTEGER) ? R_NaReal : value;
    }
    model.compDegIndex(space.degrees);
    if (space.perCovariate()) {
      const int j = space.firstOutside(model.degIndex);
      if (j >= 0) {
        throw std::invalid_argument(
            "configuration " + std::to_string(r + 1) + " gives covariate " +
            std::to_string(j + 1) + " a degree outside its grid (\"covDegrees\")");
      }
    }
    const double lp = prior.getLogPrior(model);
    const double lml = evaluator.screenedLogMargLik(model, extras.data(),
                                                    screen.floorFor(lp));
    const double lpost = lp + lml;
    for (int k = 0; k < nExtras; ++k) result.extras[k][r] = extras[k];
    logMargLik[r] = lml;
    logPrior[r] = lp;
    post[r] = lpost;
    sum.add(lpost);
    anyNaN = anyNaN || std::isnan(lpost);
    bar.showProgress(r + 1);
  }

  // A model that could not be evaluated leaves the normalising constant, and
  // so every probability, undefined, wherever its row stands.
  const double logNormConst =
      anyNaN ? R_NaN : static_cast<double>(sum.logSumExp());
  for (int r = 0; r < N; ++r) post[r] = std::exp(post[r] - logNormConst);
  result.logNormConst = logNormConst;
  if (showBar) Rprintf("\n");
  return result;
}

namespace {

// Sets covariates j1 and j2 (-1: none) of `to` to their values in `from`.
void copyCovariates(const ModelPar& from, ModelPar& to, int j1, int j2) {
  for (int j : {j1, j2}) {
    if (j < 0) continue;
    to.config[j] = from.config[j];
    to.degIndex[j] = from.degIndex[j];
  }
}

}  // namespace

int stochasticSearch(const SearchSpace& space, const ModelPrior& prior,
                     const SearchOptions& options,
                     const ModelEvaluator& evaluator, bool showBar,
                     ModelCache& cache, ChainVisits* visits) {
  const double threshold = space.nContinuousCovs >= 2 ? 0.75 : 1.01;
  if (options.startModel.size() != static_cast<std::size_t>(space.nCovs)) {
    throw std::invalid_argument(
        "\"startModel\" must have one entry per covariate");
  }
  if (options.nCache < 1) {
    throw std::invalid_argument("\"nCache\" must be at least 1");
  }

  ModelPar current(options.startModel);
  current.compDegIndex(space.degrees);
  const bool ownGrids = space.perCovariate();
  if (ownGrids) {
    const int j = space.firstOutside(current.degIndex);
    if (j >= 0) {
      throw std::invalid_argument(
          "the start model gives covariate " + std::to_string(j + 1) +
          " a degree outside its grid (\"covDegrees\")");
    }
  }

  std::vector<double> extras(evaluator.nExtras());
  double curLogMargLik = evaluator.logMargLik(current, extras.data());
  double curLogPrior = prior.getLogPrior(current);
  // The hash of the proposal's configuration and the positions of its
  // non-zero entries are carried from step to step and updated by the
  // covariates a move changes (and changed back on rejection); so are the
  // prior's counts when the prior is a function of them. A new model is
  // evaluated from those positions, without reading the whole configuration.
  std::uint64_t propHash = ModelCache::hashOf(current.config);
  std::vector<int> propNonZero = ModelCache::nonZeroPositions(current.config);
  const bool byCounts = prior.byCounts();
  // Else the prior of a new model reads its included covariates alone where
  // an excluded one is at grid position 0.
  const bool sparsePrior = !space.degrees.empty() && space.degrees[0] == 0;
  int countK = 0, countM = 0, countS = 0;
  if (byCounts) prior.countsOf(current.degIndex, countK, countM, countS);
  // The slot of the current model in the cache, -1 when it is not cached.
  int curSlot = cache.insert(current, propHash, propNonZero,
                             ModelInfo(curLogMargLik, curLogPrior));

  ModelPar proposal(current);
  double propLogMargLik = curLogMargLik, propLogPrior = curLogPrior;
  const int top = space.nDegrees - 1;
  const double LOG2 = 0.6931471805599453;

  // The chain's own record of its states. Each covariate's current value
  // has counted since since[j]; its time is added when the value changes
  // (at most two covariates per accepted move) and at the end of each batch.
  const bool track = visits != nullptr;
  const int p = space.nCovs;
  const long length = std::max(options.chainlength, 0);
  std::vector<long> since, batchEnd;
  int batch = 0;
  if (track) {
    ChainVisits& v = *visits;
    v = ChainVisits();
    v.nCovs = p;
    v.nSlots = space.nDegrees + 1;
    const long perBatch = std::max(
        1L, static_cast<long>(std::sqrt(static_cast<double>(length))));
    v.nBatches = static_cast<int>(
        std::min<long>(length / perBatch, static_cast<long>(kMaxBatches)));
    batchEnd.resize(v.nBatches);
    v.batchLength.resize(v.nBatches);
    for (int m = 0; m < v.nBatches; ++m) {
      batchEnd[m] = static_cast<long>(
          (static_cast<long double>(m + 1) * length) / v.nBatches);
      v.batchLength[m] =
          static_cast<double>(batchEnd[m] - (m == 0 ? 0 : batchEnd[m - 1]));
    }
    const std::size_t cells = static_cast<std::size_t>(v.nBatches) * p;
    v.slotTime.assign(static_cast<std::size_t>(v.nSlots) * p, 0.0);
    v.includedTime.assign(cells, 0.0);
    v.smoothTime.assign(cells, 0.0);
    v.flipSum.assign(cells, 0.0);
    v.flipCount.assign(cells, 0.0);
    since.assign(p, 0);
  }
  // The grid position that covariate j's current value counts at.
  auto slotOf = [&](int j) {
    if (!space.continuous[j]) return current.config[j] > 0 ? 1 : 0;
    const int k = current.degIndex[j];
    return (k >= 0 && k < space.nDegrees) ? k : space.nDegrees;
  };
  // Adds the time of covariate j's current value up to time t.
  auto settle = [&](int j, long t) {
    const double elapsed = static_cast<double>(t - since[j]);
    since[j] = t;
    if (elapsed <= 0) return;
    ChainVisits& v = *visits;
    v.slotTime[j + static_cast<std::size_t>(slotOf(j)) * p] += elapsed;
    const std::size_t cell = batch + static_cast<std::size_t>(j) * v.nBatches;
    const double x = current.config[j];
    if (x > 0) v.includedTime[cell] += elapsed;
    if (x > 1) v.smoothTime[cell] += elapsed;
  };
  // Sets covariate j of the proposal, keeping its hash and counts.
  auto setProposal = [&](int j, double value, int index) {
    propHash += ModelCache::hashTerm(j, value) -
                ModelCache::hashTerm(j, proposal.config[j]);
    const bool wasZero = !(proposal.config[j] != 0), isZero = !(value != 0);
    if (wasZero != isZero) {
      auto at = std::lower_bound(propNonZero.begin(), propNonZero.end(), j);
      if (isZero) {
        if (at != propNonZero.end() && *at == j) propNonZero.erase(at);
      } else {
        propNonZero.insert(at, j);
      }
    }
    if (byCounts) {
      prior.addCounts(j, proposal.degIndex[j], -1, countK, countM, countS);
      prior.addCounts(j, index, 1, countK, countM, countS);
    }
    proposal.config[j] = value;
    proposal.degIndex[j] = index;
  };
  const bool twoStates = space.nDegrees == 2;
  const long lateStart = length - length / 2;

  {
    const StatusBar bar(showBar, 20, 5, options.chainlength);
    RngBracket chainBracket;

    for (int i = 0; i < options.chainlength; ++i) {
      checkInterrupt();
      double correction = 0.0;
      // The covariates the move changes (-1: none) and, for a flip of a
      // covariate with two states, which one.
      int moved1 = -1, moved2 = -1, flipped = -1;
      // A swap that gives a covariate a degree outside its own grid is a
      // proposal of prior zero: rejected without evaluation.
      bool outside = false;
      const double u = unif_rand();
      if (u < threshold) {
        const int j = discreteUniform<int>(0, space.nCovs);
        moved1 = j;
        if (!space.continuous[j] || twoStates ||
            (ownGrids && space.grids[j].size() == 2)) {
          flipped = j;
        }
        if (ownGrids && space.continuous[j]) {
          // One step along the covariate's own grid, with the same end
          // correction as on the common grid.
          const std::vector<int>& grid = space.grids[j];
          const int ownTop = static_cast<int>(grid.size()) - 1;
          const int r = space.rank[j][proposal.degIndex[j]];
          const bool down = r == ownTop ? true : (r == 0 ? false : unif_rand() < 0.5);
          const int rNew = down ? r - 1 : r + 1;
          setProposal(j, space.degrees[grid[rNew]], grid[rNew]);
          const bool oldEnd = (r == 0 || r == ownTop);
          const bool newEnd = (rNew == 0 || rNew == ownTop);
          if (oldEnd && !newEnd) correction = -LOG2;
          else if (!oldEnd && newEnd) correction = LOG2;
        } else if (space.continuous[j]) {
          const int k = proposal.degIndex[j];
          bool down;
          if (k == top) {
            down = true;
          } else if (k == 0) {
            down = false;
          } else {
            down = unif_rand() < 0.5;
          }
          const int kNew = down ? k - 1 : k + 1;
          if (kNew < 0 || kNew >= space.nDegrees) {
            throw std::out_of_range(
                "a move left the grid of degrees of freedom: the start model "
                "holds a value that is not in \"degrees\"");
          }
          setProposal(j, space.degrees[kNew], kNew);
          const bool oldEnd = (k == 0 || k == top);
          const bool newEnd = (kNew == 0 || kNew == top);
          if (oldEnd && !newEnd) correction = -LOG2;
          else if (!oldEnd && newEnd) correction = LOG2;
        } else {
          setProposal(j, 1.0 - proposal.config[j], 1 - proposal.degIndex[j]);
        }
      } else {
        const int a = discreteUniform<int>(0, space.nContinuousCovs);
        int b = discreteUniform<int>(0, space.nContinuousCovs - 1);
        if (b >= a) ++b;
        const int j1 = space.continuousCovs[a];
        const int j2 = space.continuousCovs[b];
        moved1 = j1;
        moved2 = j2;
        setProposal(j1, current.config[j2], current.degIndex[j2]);
        setProposal(j2, current.config[j1], current.degIndex[j1]);
        outside = ownGrids && !(space.allows(j1, proposal.degIndex[j1]) &&
                                space.allows(j2, proposal.degIndex[j2]));
      }

      bool fresh = false;
      int propSlot = -1;
      if (outside) {
        propLogMargLik = R_NegInf;
        propLogPrior = R_NegInf;
      } else if ((propSlot = cache.find(proposal, propHash,
                                        static_cast<int>(propNonZero.size()))) >= 0) {
        const ModelInfo& cached = cache.info(propSlot);
        propLogMargLik = cached.logMargLik;
        propLogPrior = cached.logPrior;
      } else {
        fresh = true;
        propLogMargLik = evaluator.logMargLikOf(proposal, propNonZero, extras.data());
        if (std::isnan(propLogMargLik)) {
          ++cache.nNonIdentifiable;
        } else {
          propLogPrior = byCounts    ? prior.logPriorOfCounts(countK, countM, countS)
                         : sparsePrior ? prior.getLogPriorAt(proposal, propNonZero)
                                       : prior.getLogPrior(proposal);
          int evicted = -1;
          propSlot = cache.insert(proposal, propHash, propNonZero,
                                  ModelInfo(propLogMargLik, propLogPrior), &evicted);
          if (evicted >= 0 && evicted == curSlot) curSlot = -1;
        }
      }
      // A swap of two equal configurations proposes the current model
      // itself, which the proposal's look-up or insertion has just found or
      // cached.
      // (Equal as the cache compares entries.)
      bool same = true;
      for (int j : {moved1, moved2}) {
        if (j < 0) continue;
        const double x = current.config[j], y = proposal.config[j];
        if (!(x == y || (std::isnan(x) && std::isnan(y)))) same = false;
      }
      if (same && !outside) curSlot = propSlot;

      bool accepted = false;
      if (!outside && !std::isnan(propLogMargLik)) {
        const double w = unif_rand();
        accepted = std::log(w) <= (propLogMargLik - curLogMargLik) +
                                      propLogPrior - curLogPrior + correction;
      }
      if (track && flipped >= 0 && !std::isnan(curLogMargLik)) {
        // P(included | the other covariates) from the current model and its
        // flip; a flip that cannot be evaluated has posterior 0.
        double wProp = 0.0;
        if (!std::isnan(propLogMargLik)) {
          const double d = (propLogMargLik + propLogPrior) -
                           (curLogMargLik + curLogPrior);
          // Beyond 40 the weight is 0 or 1 to double precision.
          const double a = std::fabs(d);
          const double e = a < 40.0 ? std::exp(-a) : 0.0;
          wProp = d > 0 ? 1.0 / (1.0 + e) : e / (1.0 + e);
        }
        const double pIn = (current.config[flipped] > 0 ? 1.0 - wProp : 0.0) +
                           (proposal.config[flipped] > 0 ? wProp : 0.0);
        const std::size_t cell =
            batch + static_cast<std::size_t>(flipped) * visits->nBatches;
        visits->flipSum[cell] += pIn;
        visits->flipCount[cell] += 1.0;
      }
      if (accepted) {
        if (track) {
          if (moved1 >= 0 && current.config[moved1] != proposal.config[moved1])
            settle(moved1, i);
          if (moved2 >= 0 && current.config[moved2] != proposal.config[moved2])
            settle(moved2, i);
        }
        // A move changes one or two covariates: only those are copied, so
        // that an iteration costs the same however many covariates there are.
        copyCovariates(proposal, current, moved1, moved2);
        curLogMargLik = propLogMargLik;
        curLogPrior = propLogPrior;
        curSlot = propSlot;
      } else {
        for (int j : {moved1, moved2}) {
          if (j >= 0) setProposal(j, current.config[j], current.degIndex[j]);
        }
      }
      const bool revisit = curSlot >= 0;
      if (revisit) ++cache.info(curSlot).hits;
      if (track) {
        if (i >= lateStart) {
          visits->lateIterations += 1.0;
          if (!revisit || (accepted && fresh)) visits->lateNew += 1.0;
        }
        if (batch < visits->nBatches && i + 1 == batchEnd[batch]) {
          for (int j = 0; j < p; ++j) settle(j, i + 1);
          ++batch;
        }
      }
      bar.showProgress(i + 1);
    }
    if (options.printSummary) Rprintf("\n");
  }

  const int nReturned =
      std::max(0, std::min(options.nModels, static_cast<int>(cache.size())));
  if (options.printSummary) {
    Rprintf("\nNumber of non-identifiable model proposals:     %d",
            cache.nNonIdentifiable);
    Rprintf("\nNumber of total cached models:                  %d",
            static_cast<int>(cache.size()));
    Rprintf("\nNumber of returned models:                      %d\n",
            nReturned);
  }
  if (showBar) Rprintf("\n");
  return nReturned;
}

}  // namespace quillmoor
