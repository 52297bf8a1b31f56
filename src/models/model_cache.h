// The bounded cache of the best models seen by a stochastic search.
#ifndef QUILLMOOR_MODELS_MODEL_CACHE_H
#define QUILLMOOR_MODELS_MODEL_CACHE_H

#include <RcppArmadillo.h>

#include <cstdint>
#include <map>
#include <set>

#include "models/model_par.h"

namespace quillmoor {

class ModelCache {
 public:
  typedef std::map<ModelPar, ModelInfo> MapType;

  // Orders references by logPost; equal ones stay in insertion order.
  struct Compare_map_iterators {
    bool operator()(const MapType::iterator& a,
                    const MapType::iterator& b) const {
      return a->second.logPost < b->second.logPost;
    }
  };

  explicit ModelCache(std::uint64_t maxSize_)
      : nNonIdentifiable(0), maxSize(maxSize_) {}

  // Adds a model not yet cached; when full, only if it beats the worst one,
  // which is then evicted.
  bool insert(const ModelPar& model, const ModelInfo& info);
  bool getModelInfo(const ModelPar& model, ModelInfo& info) const;
  // Returns whether the model is cached.
  bool incrementFrequency(const ModelPar& model);
  long double getLogNormConstant() const;
  Rcpp::List getListOfBestModels(int nModels, long double logNormConst) const;
  Rcpp::List getInclusionProbs(long double logNormConst, int nCovs) const;
  std::size_t size() const { return modelMap.size(); }

  int nNonIdentifiable;
  std::uint64_t maxSize;
  MapType modelMap;
  std::multiset<MapType::iterator, Compare_map_iterators> modelRanking;
};

}  // namespace quillmoor

#endif
