// The bounded cache of the best models seen by a stochastic search.
#ifndef QUILLMOOR_MODELS_MODEL_CACHE_H
#define QUILLMOOR_MODELS_MODEL_CACHE_H

#include <RcppArmadillo.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <set>
#include <utility>
#include <vector>

#include "models/model_par.h"

namespace quillmoor {

// Slots by the hash of their configuration, several to a hash where
// distinct configurations share one: an open-addressing table (linear
// probing, at most half full) of (hash, slot) pairs held side by side, so
// that a look-up mostly reads one cache line however many models are held.
class SlotIndex {
 public:
  SlotIndex() { resize(64); }
  // Calls visit(slot) for every slot stored under the hash until it
  // returns true; returns that slot, or -1.
  template <class Visit>
  int find(std::uint64_t hash, Visit visit) const {
    for (std::size_t s = home(hash);; s = (s + 1) & mask) {
      const Entry& e = table[s];
      if (e.slot < 0) return -1;
      if (e.hash == hash && visit(e.slot)) return e.slot;
    }
  }
  void insert(std::uint64_t hash, int slot);
  // Removes the pair (hash, slot), which must be stored.
  void erase(std::uint64_t hash, int slot);
  std::size_t size() const { return count; }

 private:
  struct Entry {
    std::uint64_t hash;
    int slot;  // -1: empty
  };
  // The hash is already mixed: its top bits pick the position.
  std::size_t home(std::uint64_t hash) const {
    return static_cast<std::size_t>(hash >> shift);
  }
  void resize(std::size_t capacity);
  std::vector<Entry> table;
  std::size_t mask = 0, count = 0;
  int shift = 64;
};

// Models live in numbered slots 0, ..., size() - 1. A slot keeps the
// non-zero entries of its configuration only: with many covariates, most of
// them excluded, a model then costs memory and time by the covariates it
// includes, not by all of them. A configuration is found through a hash
// that is a sum of one term per covariate, so that a search that changes
// one or two covariates per step updates the hash (and the positions of
// the non-zero entries) by those instead of reading the whole configuration.
// Results are read in the order of the configurations, lexicographically,
// sorted once after the last insertion.
class ModelCache {
 public:
  typedef std::vector<std::pair<int, double>> Entries;

  explicit ModelCache(std::uint64_t maxSize_)
      : nNonIdentifiable(0), maxSize(maxSize_), ranking(RankBySlot{&infos}) {}
  // The ranking refers to the cache's own records.
  ModelCache(const ModelCache&) = delete;
  ModelCache& operator=(const ModelCache&) = delete;

  // The term of covariate j with value x in the hash of a configuration.
  // 0 and -0 give the same term, and so do all values that are not numbers:
  // they are the same model.
  static std::uint64_t hashTerm(int j, double x) {
    std::uint64_t bits = 0;
    if (std::isnan(x)) {
      bits = 0x7ff8000000000000ULL;
    } else if (x != 0) {
      std::memcpy(&bits, &x, sizeof bits);
    }
    std::uint64_t z =
        bits + 0x9E3779B97F4A7C15ULL * (static_cast<std::uint64_t>(j) + 1);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
  }
  static std::uint64_t hashOf(const std::vector<double>& config);
  // Entries that are not 0 (a value that is not a number counts), and
  // their positions in increasing order.
  static int nonZeroCount(const std::vector<double>& config);
  static std::vector<int> nonZeroPositions(const std::vector<double>& config);

  // The slot of the model, or -1; `hash` is hashOf(model.config) and
  // `nonZero` nonZeroCount(model.config), as kept by the caller.
  int find(const ModelPar& model, std::uint64_t hash, int nonZero) const;
  // Adds a model not yet cached; when full, only if it beats the worst one,
  // which is then evicted and whose slot (given in *evicted, -1 if none)
  // the new model takes. Returns the new model's slot or -1 if refused.
  // `nonZero` is nonZeroPositions(model.config), as kept by the caller.
  int insert(const ModelPar& model, std::uint64_t hash,
             const std::vector<int>& nonZero, const ModelInfo& info,
             int* evicted = nullptr);
  const ModelInfo& info(int slot) const { return infos[slot]; }
  ModelInfo& info(int slot) { return infos[slot]; }
  // The non-zero entries (covariate, value) of a slot, in covariate order.
  const Entries& entries(int slot) const { return configs[slot]; }
  // The whole configuration of a slot.
  std::vector<double> config(int slot) const;
  // Entries per configuration (those of the first model inserted).
  std::size_t nEntries() const { return width; }

  // The same operations with the hash and count computed from the
  // configuration.
  bool insert(const ModelPar& model, const ModelInfo& info);
  bool getModelInfo(const ModelPar& model, ModelInfo& info) const;
  // Returns whether the model is cached.
  bool incrementFrequency(const ModelPar& model);

  // Slots by configuration, lexicographically (a value that is not a
  // number after all numbers).
  const std::vector<int>& byConfiguration() const;
  // The best n slots by log posterior, best first; of equal ones the later
  // inserted first.
  std::vector<int> best(int n) const;
  long double getLogNormConstant() const;
  Rcpp::List getListOfBestModels(int nModels, long double logNormConst) const;
  Rcpp::List getInclusionProbs(long double logNormConst, int nCovs) const;
  std::size_t size() const { return infos.size(); }

  int nNonIdentifiable;
  std::uint64_t maxSize;

 private:
  // Orders slots by logPost; equal ones stay in insertion order.
  struct RankBySlot {
    const std::vector<ModelInfo>* infos;
    bool operator()(int a, int b) const {
      return (*infos)[a].logPost < (*infos)[b].logPost;
    }
  };
  bool sameConfig(int slot, const ModelPar& model, int nonZero) const;
  // Ranks every slot, in slot order (the order of insertion while nothing
  // has been evicted), when the cache first fills: until then no model is
  // evicted and the ranking is not needed.
  void rankAll();
  void store(int slot, const ModelPar& model, const std::vector<int>& nonZero);

  std::size_t width = 0;
  std::vector<Entries> configs;
  std::vector<ModelInfo> infos;
  std::vector<std::uint64_t> hashes;
  // Slots by logPost, kept from the time the cache is full (ranked).
  std::multiset<int, RankBySlot> ranking;
  bool ranked = false;
  // One entry per slot, by hash; distinct configurations may share one.
  SlotIndex index;
  // The configuration order, computed once after the last insertion.
  mutable bool sorted = false;
  mutable std::vector<int> order;
};

}  // namespace quillmoor

#endif
