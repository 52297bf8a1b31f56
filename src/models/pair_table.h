// Values of pairs of indices (i, j), i < nRows, j < nCols, found by
// position: the cross-products of the additive design, formed once and
// looked up by every model that uses them.
#ifndef QUILLMOOR_MODELS_PAIR_TABLE_H
#define QUILLMOOR_MODELS_PAIR_TABLE_H

#include <cstddef>
#include <cstdint>
#include <vector>

namespace quillmoor {

// A table of nRows x nCols entries while both sides are at most DENSE_SIDE;
// beyond that an open-addressing hash table of the pairs stored so far
// (linear probing, at most half full) whose slots hold key and value side
// by side, so that a look-up mostly reads one cache line however many pairs
// the space has: a model's look-ups cost the same at a thousand covariates
// as at twenty.
template <class T>
class PairTable {
 public:
  static const int DENSE_SIDE = 128;

  void init(int nRows, int nCols_) {
    nCols = nCols_;
    dense = nRows <= DENSE_SIDE && nCols_ <= DENSE_SIDE;
    denseSize = dense ? static_cast<std::size_t>(nRows) * nCols_ : 0;
    clear();
  }
  // The value of (i, j), or nullptr when it is not stored. The pointer
  // stays valid until the next put() or clear().
  const T* find(int i, int j) const {
    const std::uint64_t k = key(i, j);
    if (dense) return present[k] ? &table[k] : nullptr;
    for (std::size_t s = home(k);; s = (s + 1) & mask) {
      const Slot& slot = slots[s];
      if (slot.key == k) return &slot.value;
      if (slot.key == EMPTY) return nullptr;
    }
  }
  // Stores the value of (i, j), replacing one stored before.
  void put(int i, int j, const T& value) {
    const std::uint64_t k = key(i, j);
    if (dense) {
      table[k] = value;
      count += !present[k];
      present[k] = 1;
      return;
    }
    if (2 * (count + 1) > slots.size()) grow();
    if (place(k, value)) ++count;
  }
  // Drops every value; a hash table goes back to its first capacity, so
  // that the memory it held is given back.
  void clear() {
    count = 0;
    if (dense) {
      table.assign(denseSize, T());
      present.assign(denseSize, 0);
      slots.clear();
      slots.shrink_to_fit();
    } else {
      table.clear();
      present.clear();
      resize(FIRST_CAPACITY);
    }
  }
  std::size_t size() const { return count; }
  bool isDense() const { return dense; }

 private:
  struct Slot {
    std::uint64_t key;
    T value;
  };
  // No pair has this key: i * nCols + j stays far below it.
  static constexpr std::uint64_t EMPTY = ~static_cast<std::uint64_t>(0);
  static const std::size_t FIRST_CAPACITY = 1024;  // a power of two

  std::uint64_t key(int i, int j) const {
    return static_cast<std::uint64_t>(i) * static_cast<std::uint64_t>(nCols) +
           static_cast<std::uint64_t>(j);
  }
  // Multiplicative hashing: consecutive keys (the pairs of one row) land
  // far apart, and the top bits pick the slot.
  std::size_t home(std::uint64_t k) const {
    return static_cast<std::size_t>((k * 0x9E3779B97F4A7C15ULL) >> shift);
  }
  // Returns whether the key was new.
  bool place(std::uint64_t k, const T& value) {
    for (std::size_t s = home(k);; s = (s + 1) & mask) {
      Slot& slot = slots[s];
      if (slot.key == EMPTY) {
        slot.key = k;
        slot.value = value;
        return true;
      }
      if (slot.key == k) {
        slot.value = value;
        return false;
      }
    }
  }
  void resize(std::size_t capacity) {
    slots.assign(capacity, Slot{EMPTY, T()});
    slots.shrink_to_fit();
    mask = capacity - 1;
    shift = 64;
    for (std::size_t c = capacity; c > 1; c >>= 1) --shift;
  }
  void grow() {
    std::vector<Slot> old;
    old.swap(slots);
    resize(2 * old.size());
    for (const Slot& slot : old) {
      if (slot.key != EMPTY) place(slot.key, slot.value);
    }
  }

  int nCols = 0;
  bool dense = true;
  std::size_t denseSize = 0;
  std::size_t count = 0;
  std::vector<T> table;
  std::vector<char> present;
  std::vector<Slot> slots;
  std::size_t mask = 0;
  int shift = 64;
};

}  // namespace quillmoor

#endif
