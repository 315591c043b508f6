#pragma once

#include <cstdint>
#include <limits>
#include <utility>
#include <vector>

namespace sandbox {

// A hash table from keys to the position of the first rule that holds them, laid out for
// lookups: open addressing over a power-of-two array of slots kept at most half full,
// probed one after the other from the key's hash. The caller gives the hash, so one
// table serves names and addresses alike. Lookups take no lock and allocate nothing.
template <class Key>
class FirstIndex {
 public:
  static constexpr uint32_t kNone = std::numeric_limits<uint32_t>::max();

  // Keeps the position already held by an equal key.
  void insert(Key key, uint64_t hash, uint32_t position) {
    if (2 * (size_ + 1) > slots_.size()) grow();
    Slot& slot = probe(key, hash);
    if (slot.position != kNone) return;
    slot = Slot{hash, std::move(key), position};
    ++size_;
  }

  // The position of the key, or kNone.
  template <class Probe>
  uint32_t find(const Probe& key, uint64_t hash) const {
    if (slots_.empty()) return kNone;
    return probe(key, hash).position;
  }

  bool empty() const { return size_ == 0; }

 private:
  struct Slot {
    uint64_t hash = 0;
    Key key{};
    uint32_t position = kNone;
  };

  // The slot holding the key, or the empty slot where it would go.
  template <class Probe>
  const Slot& probe(const Probe& key, uint64_t hash) const {
    std::size_t mask = slots_.size() - 1;
    for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
      const Slot& slot = slots_[i];
      if (slot.position == kNone || (slot.hash == hash && slot.key == key)) return slot;
    }
  }
  template <class Probe>
  Slot& probe(const Probe& key, uint64_t hash) {
    return const_cast<Slot&>(std::as_const(*this).probe(key, hash));
  }

  void grow() {
    std::vector<Slot> old =
        std::exchange(slots_, std::vector<Slot>(std::max<std::size_t>(8, 2 * slots_.size())));
    for (Slot& slot : old)
      if (slot.position != kNone) probe(slot.key, slot.hash) = std::move(slot);
  }

  std::vector<Slot> slots_;
  std::size_t size_ = 0;
};

}  // namespace sandbox
