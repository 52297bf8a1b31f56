// Bounded model cache: ordered by configuration for look-ups and by log
// posterior for eviction and for the list of best models.
#include "models/model_cache.h"

#include <cmath>
#include <vector>

#include "numerics/safe_sum.h"

namespace quillmoor {

ModelCache::MapType::iterator ModelCache::find(const ModelPar& model) {
  auto it = index.find(&model);
  return it == index.end() ? modelMap.end() : it->second;
}

ModelCache::MapType::const_iterator ModelCache::find(const ModelPar& model) const {
  auto it = index.find(&model);
  if (it == index.end()) return modelMap.end();
  return MapType::const_iterator(it->second);
}

bool ModelCache::insert(const ModelPar& model, const ModelInfo& info) {
  if (modelMap.size() >= maxSize) {
    if (modelRanking.empty()) return false;  // a cache of size 0 holds nothing
    auto worst = modelRanking.begin();
    if (!(info.logPost > (*worst)->second.logPost)) return false;
    // Refuse a model already present before evicting anything.
    if (find(model) != modelMap.end()) return false;
    MapType::iterator victim = *worst;
    modelRanking.erase(worst);
    index.erase(&victim->first);
    modelMap.erase(victim);
  } else if (find(model) != modelMap.end()) {
    return false;
  }
  auto result = modelMap.insert(MapType::value_type(model, info));
  if (!result.second) return false;
  index.emplace(&result.first->first, result.first);
  modelRanking.insert(result.first);  // after all entries with equal logPost
  return true;
}

bool ModelCache::getModelInfo(const ModelPar& model, ModelInfo& info) const {
  auto it = find(model);
  if (it == modelMap.end()) return false;
  info = it->second;
  return true;
}

bool ModelCache::incrementFrequency(const ModelPar& model) {
  auto it = find(model);
  if (it == modelMap.end()) return false;
  ++it->second.hits;
  return true;
}

long double ModelCache::getLogNormConstant() const {
  SafeSum sum;
  for (const auto& entry : modelMap) {
    sum.add(static_cast<long double>(entry.second.logPost));
  }
  return sum.logSumExp();
}

Rcpp::List ModelCache::getListOfBestModels(int nModels,
                                           long double logNormConst) const {
  const int n = std::max(0, std::min(nModels, static_cast<int>(size())));
  Rcpp::List result(n);
  auto it = modelRanking.rbegin();
  for (int k = 0; k < n; ++k, ++it) {
    const MapType::iterator& entry = *it;
    result[k] = Rcpp::List::create(
        Rcpp::Named("configuration") = Rcpp::wrap(entry->first.config),
        Rcpp::Named("information") = entry->second.convert2list(logNormConst));
  }
  return result;
}

Rcpp::List ModelCache::getInclusionProbs(long double logNormConst,
                                         int nCovs) const {
  std::vector<SafeSum> included(nCovs), smooth(nCovs);
  for (const auto& entry : modelMap) {
    const std::vector<double>& config = entry.first.config;
    const double w = std::exp(static_cast<double>(
        static_cast<long double>(entry.second.logPost) - logNormConst));
    for (int j = 0; j < nCovs && j < static_cast<int>(config.size()); ++j) {
      if (config[j] > 0) {
        included[j].add(w);
        if (config[j] > 1) smooth[j].add(w);
      }
    }
  }
  Rcpp::NumericVector inc(nCovs), smo(nCovs);
  for (int j = 0; j < nCovs; ++j) {
    inc[j] = static_cast<double>(included[j].sum());
    smo[j] = static_cast<double>(smooth[j].sum());
  }
  return Rcpp::List::create(Rcpp::Named("included") = inc,
                            Rcpp::Named("smooth") = smo);
}

}  // namespace quillmoor
