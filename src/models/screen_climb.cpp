// The hill climb to the reference of the screening.
#include "models/screen_climb.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <unordered_set>
#include <vector>

#include "boundary/convert.h"

namespace quillmoor {

namespace {

// The degrees a covariate may take, in grid order.
std::vector<std::vector<int>> allowedDegrees(const SearchSpace& space) {
  std::vector<std::vector<int>> allowed(space.nCovs);
  for (int j = 0; j < space.nCovs; ++j) {
    if (space.perCovariate()) {
      for (int k : space.grids[j]) allowed[j].push_back(space.degrees[k]);
    } else {
      allowed[j] = space.continuous[j] ? space.degrees : std::vector<int>{0, 1};
    }
  }
  return allowed;
}

}  // namespace

double screenReferenceClimb(const SearchSpace& space, const ModelPrior& prior,
                            const ModelEvaluator& evaluator, int maxSteps) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const std::vector<std::vector<int>> allowed = allowedDegrees(space);
  // A model is a position in the allowed list of every covariate; seen
  // models are kept by their mixed-radix index.
  std::vector<std::uint64_t> weight(space.nCovs);
  {
    std::uint64_t w = 1;
    for (int j = 0; j < space.nCovs; ++j) {
      weight[j] = w;
      w *= allowed[j].size();
    }
  }
  std::vector<double> extras(evaluator.nExtras());
  ModelPar model(std::vector<double>(space.nCovs, 0.0));
  const ScreenRule cheap{INFINITY, 1.0};
  // The log posterior of the model at the given positions, cheap or full.
  const auto value = [&](const std::vector<int>& pos, bool full) {
    for (int j = 0; j < space.nCovs; ++j) model.config[j] = allowed[j][pos[j]];
    model.compDegIndex(space.degrees);
    const double lp = prior.getLogPrior(model);
    const double lml = full ? evaluator.logMargLik(model, extras.data())
                            : evaluator.screenedLogMargLik(model, extras.data(),
                                                           cheap.floorFor(lp));
    return lml + lp;
  };

  std::vector<int> current(space.nCovs, 0);
  for (int j = 0; j < space.nCovs; ++j) {
    for (std::size_t k = 0; k < allowed[j].size(); ++k) {
      if (allowed[j][k] == 0) {
        current[j] = static_cast<int>(k);
        break;
      }
    }
  }
  const auto indexOf = [&](const std::vector<int>& pos) {
    std::uint64_t index = 0;
    for (int j = 0; j < space.nCovs; ++j) index += weight[j] * pos[j];
    return index;
  };
  std::unordered_set<std::uint64_t> seen{indexOf(current)};
  double currentValue = value(current, false);
  // The best model seen so far by its cheap value (NaN values left out).
  std::vector<int> best = current;
  double bestValue = currentValue;
  bool haveBest = !std::isnan(currentValue);

  for (int step = 0; step < maxSteps; ++step) {
    checkInterrupt();
    std::vector<int> moveTo;
    double moveValue = nan;  // as evaluated; NaN ranks as minus infinity
    double moveRank = -INFINITY;
    bool anyMove = false;
    std::vector<int> candidate = current;
    for (int j = 0; j < space.nCovs; ++j) {
      for (std::size_t k = 0; k < allowed[j].size(); ++k) {
        if (static_cast<int>(k) == current[j]) continue;
        candidate[j] = static_cast<int>(k);
        if (seen.insert(indexOf(candidate)).second) {
          const double v = value(candidate, false);
          const double rank = std::isnan(v) ? -INFINITY : v;
          if (!anyMove || rank > moveRank) {
            moveTo = candidate;
            moveValue = v;
            moveRank = rank;
          }
          anyMove = true;
          if (!std::isnan(v) && (!haveBest || v > bestValue)) {
            best = candidate;
            bestValue = v;
            haveBest = true;
          }
        }
      }
      candidate[j] = current[j];
    }
    if (!anyMove || !(moveValue > currentValue)) break;
    current = moveTo;
    currentValue = moveValue;
  }
  if (!haveBest) return nan;
  const double reference = value(best, true);
  return std::isfinite(reference) ? reference : nan;
}

}  // namespace quillmoor
