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

namespace {

// One step of the exponential prior's partial sums, truncated as ints; an
// entry that is no number (NA) or a sum beyond the int range stays as it is
// instead of being cast.
double truncatedSum(double s, double c) {
  const double t = s + c;
  return (t >= std::numeric_limits<int>::min() && t <= std::numeric_limits<int>::max())
             ? std::trunc(t)
             : t;
}

// The "dependent" and "dep.linear" priors over grids of their own, from the
// covariates forEach visits (in increasing order): an excluded one adds to
// no count and to no spread, so that visiting the included ones alone gives
// the bits of visiting all.
template <class ForEach>
double ownGridLogPrior(const ModelPrior& prior, const std::vector<int>& idx,
                       ForEach forEach) {
  int k = 0, m = 0, s = 0;
  double spread = 0.0;
  forEach([&](int i) {
    prior.addCounts(i, idx[i], 1, k, m, s);
    if (!prior.continuous[i] || idx[i] == 0) return;
    if (prior.kind == ModelPriorType::Dependent) {
      spread += std::log(static_cast<double>(prior.ownIncluded[i]));
    } else if (idx[i] != 1) {
      spread += std::log(static_cast<double>(prior.ownSmooth[i]));
    }
  });
  const double dCovs = prior.nCovs;
  double result = -Rf_lchoose(dCovs, k) - std::log1p(dCovs) - spread;
  if (prior.kind == ModelPriorType::DepLinear) {
    result -= Rf_lchoose(static_cast<double>(m), s) + std::log1p(static_cast<double>(m));
  }
  return result;
}

}  // namespace

double ModelPrior::getLogPrior(const ModelPar& model) const {
  if (kind == ModelPriorType::Exponential) {
    double s = 0.0;
    for (double c : model.config) s = truncatedSum(s, c);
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
    return ownGridLogPrior(*this, idx, [this](auto f) {
      for (int i = 0; i < nCovs; ++i) f(i);
    });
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

double ModelPrior::getLogPriorAt(const ModelPar& model,
                                 const std::vector<int>& nonZero) const {
  if (kind == ModelPriorType::Flat) return 0.0;
  if (kind == ModelPriorType::Exponential) {
    // A zero entry leaves a partial sum as it is, except that it turns -0
    // into 0: a sum that ends at zero is taken over every entry.
    double s = 0.0;
    for (int j : nonZero) s = truncatedSum(s, model.config[j]);
    return s == 0.0 ? getLogPrior(model) : -2.0 * s;
  }
  if (!perCovariate() || kind == ModelPriorType::Independent ||
      model.degIndex.size() < static_cast<std::size_t>(nCovs) ||
      continuous.size() < static_cast<std::size_t>(nCovs)) {
    return getLogPrior(model);
  }
  int last = -1;
  for (int i : nonZero) {
    if (i <= last || i >= nCovs) {
      throw std::invalid_argument(
          "getLogPriorAt: the positions of the included covariates are not increasing "
          "positions of covariates");
    }
    last = i;
  }
  return ownGridLogPrior(*this, model.degIndex, [&nonZero](auto f) {
    for (int i : nonZero) f(i);
  });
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
