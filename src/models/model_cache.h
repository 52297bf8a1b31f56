// The bounded cache of the best models seen by a stochastic search.
#ifndef QUILLMOOR_MODELS_MODEL_CACHE_H
#define QUILLMOOR_MODELS_MODEL_CACHE_H

#include <RcppArmadillo.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <set>
#include <unordered_map>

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
  // The index points into the map's own entries.
  ModelCache(const ModelCache&) = delete;
  ModelCache& operator=(const ModelCache&) = delete;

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

 private:
  // Look-ups go through a hash of the configuration: the ordered map
  // compares configurations element by element at every level of its tree,
  // which with many covariates and long common prefixes costs O(p log n)
  // per look-up where the hash costs one pass over the configuration.
  // The map keeps the order that results are read in.
  struct ConfigHash {
    std::size_t operator()(const ModelPar* m) const {
      std::uint64_t h = 1469598103934665603ULL ^ m->config.size();
      for (double x : m->config) {
        std::uint64_t bits = 0;  // 0 and -0 alike: they compare equal
        if (x != 0) std::memcpy(&bits, &x, sizeof bits);
        h = (h ^ bits) * 1099511628211ULL;
        h ^= h >> 29;
      }
      return static_cast<std::size_t>(h);
    }
  };
  // Equal as the ordered map sees them (neither orders before the other).
  struct ConfigEqual {
    bool operator()(const ModelPar* a, const ModelPar* b) const {
      return !(*a < *b) && !(*b < *a);
    }
  };
  MapType::iterator find(const ModelPar& model);
  MapType::const_iterator find(const ModelPar& model) const;
  std::unordered_map<const ModelPar*, MapType::iterator, ConfigHash, ConfigEqual>
      index;
};

}  // namespace quillmoor

#endif
