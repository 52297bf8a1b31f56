// Bounded model cache: found by hash, ranked by log posterior for eviction
// and for the list of best models, read in configuration order for sums.
#include "models/model_cache.h"

#include <algorithm>
#include <numeric>
#include <stdexcept>

#include "numerics/safe_sum.h"

namespace quillmoor {

namespace {

// Equal entries: the same number (0 and -0 alike), or both not numbers.
bool sameValue(double x, double y) {
  return x == y || (std::isnan(x) && std::isnan(y));
}

// Orders values with those that are not numbers after all numbers and
// among themselves as equal, so that the order is strict and weak.
bool valueLess(double a, double b) {
  if (std::isnan(a)) return false;
  return std::isnan(b) || a < b;
}

}  // namespace

void SlotIndex::resize(std::size_t capacity) {
  std::vector<Entry> old;
  old.swap(table);
  table.assign(capacity, Entry{0, -1});
  mask = capacity - 1;
  shift = 64;
  for (std::size_t c = capacity; c > 1; c >>= 1) --shift;
  for (const Entry& e : old) {
    if (e.slot < 0) continue;
    std::size_t s = home(e.hash);
    while (table[s].slot >= 0) s = (s + 1) & mask;
    table[s] = e;
  }
}

void SlotIndex::insert(std::uint64_t hash, int slot) {
  if (2 * (count + 1) > table.size()) resize(2 * table.size());
  std::size_t s = home(hash);
  while (table[s].slot >= 0) s = (s + 1) & mask;
  table[s] = Entry{hash, slot};
  ++count;
}

void SlotIndex::erase(std::uint64_t hash, int slot) {
  std::size_t i = home(hash);
  while (!(table[i].slot == slot && table[i].hash == hash)) {
    if (table[i].slot < 0) {
      throw std::logic_error("the model cache's index lost a slot");
    }
    i = (i + 1) & mask;
  }
  // Backward shift: every entry after the hole that may sit in it (its home
  // is not cyclically within the hole and its own place) moves in, so that
  // no probe meets an empty position before the entries it looks for.
  for (std::size_t j = (i + 1) & mask; table[j].slot >= 0; j = (j + 1) & mask) {
    const std::size_t k = home(table[j].hash);
    const bool stays = i <= j ? (i < k && k <= j) : (i < k || k <= j);
    if (stays) continue;
    table[i] = table[j];
    i = j;
  }
  table[i] = Entry{0, -1};
  --count;
}

std::uint64_t ModelCache::hashOf(const std::vector<double>& config) {
  std::uint64_t h = 0;
  for (std::size_t j = 0; j < config.size(); ++j) {
    h += hashTerm(static_cast<int>(j), config[j]);
  }
  return h;
}

int ModelCache::nonZeroCount(const std::vector<double>& config) {
  int n = 0;
  for (double x : config) n += (x != 0);
  return n;
}

// The model's non-zero entries are the slot's: as many, and equal where
// the slot has them.
bool ModelCache::sameConfig(int slot, const ModelPar& model, int nonZero) const {
  const Entries& e = configs[slot];
  if (static_cast<int>(e.size()) != nonZero) return false;
  const double* y = model.config.data();
  for (const auto& entry : e) {
    if (!sameValue(entry.second, y[entry.first])) return false;
  }
  return true;
}

int ModelCache::find(const ModelPar& model, std::uint64_t hash, int nonZero) const {
  if (infos.empty() || model.config.size() != width) return -1;
  return index.find(hash, [&](int slot) { return sameConfig(slot, model, nonZero); });
}

std::vector<int> ModelCache::nonZeroPositions(const std::vector<double>& config) {
  std::vector<int> positions;
  for (std::size_t j = 0; j < config.size(); ++j) {
    if (config[j] != 0) positions.push_back(static_cast<int>(j));
  }
  return positions;
}

void ModelCache::store(int slot, const ModelPar& model,
                       const std::vector<int>& nonZero) {
  Entries& e = configs[slot];
  e.clear();
  e.reserve(nonZero.size());
  for (int j : nonZero) e.emplace_back(j, model.config[j]);
}

int ModelCache::insert(const ModelPar& model, std::uint64_t hash,
                       const std::vector<int>& nonZeroAt, const ModelInfo& info,
                       int* evicted) {
  const int nonZero = static_cast<int>(nonZeroAt.size());
  if (evicted != nullptr) *evicted = -1;
  if (infos.empty()) {
    width = model.config.size();
  } else if (model.config.size() != width) {
    throw std::invalid_argument(
        "the model cache holds configurations of another length");
  }
  int slot;
  if (infos.size() >= maxSize) {
    if (!ranked) rankAll();
    if (ranking.empty()) return -1;  // a cache of size 0 holds nothing
    auto worst = ranking.begin();
    if (!(info.logPost > infos[*worst].logPost)) return -1;
    // Refuse a model already present before evicting anything.
    if (find(model, hash, nonZero) >= 0) return -1;
    slot = *worst;
    ranking.erase(worst);
    index.erase(hashes[slot], slot);
    if (evicted != nullptr) *evicted = slot;
    infos[slot] = info;
    hashes[slot] = hash;
  } else {
    if (find(model, hash, nonZero) >= 0) return -1;
    slot = static_cast<int>(infos.size());
    infos.push_back(info);
    hashes.push_back(hash);
    configs.emplace_back();
  }
  store(slot, model, nonZeroAt);
  sorted = false;
  index.insert(hash, slot);
  if (ranked) ranking.insert(slot);  // after all entries with equal logPost
  return slot;
}

void ModelCache::rankAll() {
  ranking.clear();
  for (int slot = 0; slot < static_cast<int>(infos.size()); ++slot) ranking.insert(slot);
  ranked = true;
}

std::vector<double> ModelCache::config(int slot) const {
  std::vector<double> x(width, 0.0);
  for (const auto& entry : configs[slot]) x[entry.first] = entry.second;
  return x;
}

bool ModelCache::insert(const ModelPar& model, const ModelInfo& info) {
  return insert(model, hashOf(model.config), nonZeroPositions(model.config), info) >= 0;
}

bool ModelCache::getModelInfo(const ModelPar& model, ModelInfo& info) const {
  const int slot = find(model, hashOf(model.config), nonZeroCount(model.config));
  if (slot < 0) return false;
  info = infos[slot];
  return true;
}

bool ModelCache::incrementFrequency(const ModelPar& model) {
  const int slot = find(model, hashOf(model.config), nonZeroCount(model.config));
  if (slot < 0) return false;
  ++infos[slot].hits;
  return true;
}

const std::vector<int>& ModelCache::byConfiguration() const {
  if (sorted) return order;
  order.resize(infos.size());
  std::iota(order.begin(), order.end(), 0);
  // Lexicographic on the whole configurations, read through their non-zero
  // entries: the first covariate where two differ decides, so that a
  // comparison costs the included covariates, not all of them.
  std::sort(order.begin(), order.end(), [this](int a, int b) {
    const Entries& x = configs[a];
    const Entries& y = configs[b];
    std::size_t i = 0, k = 0;
    while (i < x.size() || k < y.size()) {
      const int jx = i < x.size() ? x[i].first : static_cast<int>(width);
      const int jy = k < y.size() ? y[k].first : static_cast<int>(width);
      const double u = jx <= jy ? x[i].second : 0.0;
      const double v = jy <= jx ? y[k].second : 0.0;
      if (jx <= jy) ++i;
      if (jy <= jx) ++k;
      if (valueLess(u, v)) return true;
      if (valueLess(v, u)) return false;
    }
    return false;
  });
  sorted = true;
  return order;
}

namespace {

// The first m slots of a ranking read from its top.
template <class Ranking>
std::vector<int> topOf(const Ranking& ranking, int m) {
  std::vector<int> result;
  result.reserve(m);
  auto it = ranking.rbegin();
  for (int k = 0; k < m; ++k, ++it) result.push_back(*it);
  return result;
}

}  // namespace

std::vector<int> ModelCache::best(int n) const {
  const int m = std::max(0, std::min(n, static_cast<int>(size())));
  if (ranked) return topOf(ranking, m);
  // Nothing evicted: slots are in insertion order. A value that is not a
  // number is equal to every other in the ranking's order, which is then no
  // order at all: the ranking is built as the cache would have built it.
  bool anyNaN = false;
  for (const ModelInfo& info : infos) anyNaN = anyNaN || std::isnan(info.logPost);
  if (anyNaN) {
    std::multiset<int, RankBySlot> all(RankBySlot{&infos});
    for (int slot = 0; slot < static_cast<int>(infos.size()); ++slot) all.insert(slot);
    return topOf(all, m);
  }
  // Else the ranking read from its top puts the higher logPost first and of
  // equal ones the higher slot.
  std::vector<int> result(size());
  std::iota(result.begin(), result.end(), 0);
  std::partial_sort(result.begin(), result.begin() + m, result.end(), [this](int a, int b) {
    const double x = infos[a].logPost, y = infos[b].logPost;
    if (y < x) return true;
    if (x < y) return false;
    return a > b;
  });
  result.resize(m);
  return result;
}

long double ModelCache::getLogNormConstant() const {
  SafeSum sum;
  for (int slot : byConfiguration()) {
    sum.add(static_cast<long double>(infos[slot].logPost));
  }
  return sum.logSumExp();
}

Rcpp::List ModelCache::getListOfBestModels(int nModels,
                                           long double logNormConst) const {
  const std::vector<int> slots = best(nModels);
  Rcpp::List result(slots.size());
  for (std::size_t k = 0; k < slots.size(); ++k) {
    result[k] = Rcpp::List::create(
        Rcpp::Named("configuration") = Rcpp::wrap(config(slots[k])),
        Rcpp::Named("information") = infos[slots[k]].convert2list(logNormConst));
  }
  return result;
}

Rcpp::List ModelCache::getInclusionProbs(long double logNormConst,
                                         int nCovs) const {
  std::vector<SafeSum> included(nCovs), smooth(nCovs);
  for (int slot : byConfiguration()) {
    const double w = std::exp(static_cast<double>(
        static_cast<long double>(infos[slot].logPost) - logNormConst));
    for (const auto& entry : configs[slot]) {
      if (entry.first < nCovs && entry.second > 0) {
        included[entry.first].add(w);
        if (entry.second > 1) smooth[entry.first].add(w);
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
