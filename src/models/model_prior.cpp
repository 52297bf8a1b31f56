// The four priors over models: exponential in the total degrees of freedom,
// independent covariates, and two with a uniform number of included terms.
#include "models/model_prior.h"

#include <Rmath.h>

#include <cmath>
#include <algorithm>
#include <limits>
#include <stdexcept>

namespace quillmoor {

ModelPriorType parseModelPriorType(const std::string& name) {
  if (name == "exponential") return ModelPriorType::Exponential;
  if (name == "independent") return ModelPriorType::Independent;
  if (name == "dependent") return ModelPriorType::Dependent;
  if (name == "dep.linear") return ModelPriorType::DepLinear;
  return ModelPriorType::Flat;
}

double ModelPrior::getLogPrior(const ModelPar& model) const {
  if (kind == ModelPriorType::Exponential) {
    // Partial sums truncated as ints; an entry that is no number (NA) or
    // a sum beyond the int range stays as it is instead of being cast.
    double s = 0.0;
    for (double c : model.config) {
      const double t = s + c;
      s = (t >= std::numeric_limits<int>::min() &&
           t <= std::numeric_limits<int>::max())
              ? std::trunc(t)
              : t;
    }
    return -2.0 * s;
  }
  if (kind == ModelPriorType::Flat) return 0.0;
  if (model.degIndex.size() < static_cast<std::size_t>(nCovs) ||
      continuous.size() < static_cast<std::size_t>(nCovs)) {
    throw std::length_error(
        "getLogPrior: the model has fewer entries than covariates");
  }
  const std::vector<int>& idx = model.degIndex;

  if (perCovariate()) {
    // Grids of their own: continuous now means "may be smooth".
    if (kind == ModelPriorType::Independent) {
      double result = 0.0;
      for (int i = 0; i < nCovs; ++i) {
        result += (continuous[i] && idx[i] != 0)
                      ? std::log(0.5 / ownIncluded[i])
                      : -0.6931471805599453;
      }
      return result;
    }
    int k = 0, m = 0, s = 0;
    double spread = 0.0;
    for (int i = 0; i < nCovs; ++i) {
      addCounts(i, idx[i], 1, k, m, s);
      if (!continuous[i] || idx[i] == 0) continue;
      if (kind == ModelPriorType::Dependent) {
        spread += std::log(static_cast<double>(ownIncluded[i]));
      } else if (idx[i] != 1) {
        spread += std::log(static_cast<double>(ownSmooth[i]));
      }
    }
    const double dCovs = nCovs;
    double result = -Rf_lchoose(dCovs, k) - std::log1p(dCovs) - spread;
    if (kind == ModelPriorType::DepLinear) {
      result -= Rf_lchoose(static_cast<double>(m), s) +
                std::log1p(static_cast<double>(m));
    }
    return result;
  }

  if (kind == ModelPriorType::Independent) {
    double result = 0.0;
    for (int i = 0; i < nCovs; ++i) {
      if (continuous[i] && idx[i] != 0) {
        result += std::log(0.5 / nIncludedDegrees);
      } else {
        result += -0.6931471805599453;
      }
    }
    return result;
  }

  int k = 0, m = 0, s = 0;
  countsOf(idx, k, m, s);
  return logPriorOfCounts(k, m, s);
}

void ModelPrior::countsOf(const std::vector<int>& degIndex, int& k, int& m,
                          int& s) const {
  k = m = s = 0;
  for (int i = 0; i < nCovs; ++i) addCounts(i, degIndex[i], 1, k, m, s);
}

void ModelPrior::setGrids(const std::vector<std::vector<int>>& grids) {
  ownIncluded.clear();
  ownSmooth.clear();
  if (grids.empty()) return;
  if (grids.size() != static_cast<std::size_t>(nCovs) ||
      continuous.size() < static_cast<std::size_t>(nCovs)) {
    throw std::invalid_argument("the prior needs one grid per covariate");
  }
  for (int i = 0; i < nCovs; ++i) {
    const int n = static_cast<int>(grids[i].size());
    ownIncluded.push_back(std::max(n - 1, 1));
    ownSmooth.push_back(std::max(n - 2, 1));
    continuous[i] = continuous[i] && n > 2;
  }
}

bool ModelPrior::byCounts() const {
  if (perCovariate()) return false;
  return kind == ModelPriorType::Dependent || kind == ModelPriorType::DepLinear;
}

double ModelPrior::logPriorOfCounts(int k, int m, int s) const {
  const double dCovs = nCovs;
  if (kind == ModelPriorType::Dependent) {
    return -Rf_lchoose(dCovs, k) - std::log1p(dCovs) -
           m * std::log(static_cast<double>(nIncludedDegrees));
  }
  // dep.linear: kc = m included covariates that may be smooth.
  double result = -Rf_lchoose(dCovs, k) - std::log1p(dCovs) -
                  Rf_lchoose(static_cast<double>(m), s) -
                  std::log1p(static_cast<double>(m));
  // Without spline degrees no included covariate is smooth (s = 0) and the
  // term vanishes rather than being 0 * log 0.
  if (s > 0) result -= s * std::log(static_cast<double>(nSmoothDegrees));
  return result;
}

}  // namespace quillmoor
