#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>
#include <utility>

#include "platform/error.hpp"

namespace brisq {

// The document ids of one posting-map entry. Four ids live inline; the fifth moves
// the list to an allocation of eight, which doubles whenever it is full.
class DocIdList {
 public:
  static constexpr uint32_t kInline = 4;

  DocIdList() = default;
  DocIdList(std::initializer_list<uint32_t> ids) {
    for (uint32_t id : ids) push_back(id);
  }
  DocIdList(const DocIdList& other) { *this = other; }
  DocIdList& operator=(const DocIdList& other) {
    if (this != &other) {
      clear();
      reserve(other.size_);
      for (uint32_t id : other) push_back(id);
    }
    return *this;
  }
  DocIdList(DocIdList&& other) noexcept { take(other); }
  DocIdList& operator=(DocIdList&& other) noexcept {
    if (this != &other) {
      release();
      take(other);
    }
    return *this;
  }
  ~DocIdList() { release(); }

  // Takes over a malloc'd list of size ids with room for capacity (more than
  // kInline), which the list frees.
  static DocIdList adopt(uint32_t* heap, uint32_t size, uint32_t capacity) {
    if (capacity <= kInline || size > capacity) platform::fatal("adopting a bad id list");
    DocIdList list;
    list.heap_ = heap;
    list.size_ = size;
    list.capacity_ = capacity;
    return list;
  }

  uint32_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  bool on_heap() const { return capacity_ > kInline; }
  const uint32_t* data() const { return on_heap() ? heap_ : inline_; }
  uint32_t* data() { return on_heap() ? heap_ : inline_; }
  const uint32_t* begin() const { return data(); }
  const uint32_t* end() const { return data() + size_; }
  uint32_t* begin() { return data(); }
  uint32_t* end() { return data() + size_; }
  uint32_t operator[](uint32_t i) const { return data()[i]; }
  std::span<const uint32_t> ids() const { return {data(), size_}; }

  void push_back(uint32_t id) {
    if (size_ == capacity_) grow(capacity_ == kInline ? 8 : capacity_ * 2);
    data()[size_++] = id;
  }

  // Appends ids in one copy, growing as push_back would.
  void append(std::span<const uint32_t> ids) {
    append_raw(ids.data(), static_cast<uint32_t>(ids.size()));
  }
  // The same from n ids as they lie in memory, at any alignment.
  void append_raw(const void* ids, uint32_t n) {
    if (n > capacity_ - size_) {
      uint32_t capacity = capacity_ == kInline ? 8 : capacity_ * 2;
      while (capacity < size_ + n) capacity *= 2;
      grow(capacity);
    }
    if (n > 0) std::memcpy(data() + size_, ids, sizeof(uint32_t) * n);
    size_ += n;
  }

  // n more ids at the end, not yet written: the caller fills them in.
  uint32_t* extend(uint32_t n) {
    reserve(size_ + n);
    uint32_t* at = data() + size_;
    size_ += n;
    return at;
  }

  // Room for n ids in total; used by readers that know the count up front.
  void reserve(uint32_t n) {
    if (n > capacity_) grow(std::max<uint32_t>(n, 8));
  }

  void clear() { size_ = 0; }

  friend bool operator==(const DocIdList& a, const DocIdList& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end());
  }

 private:
  void grow(uint32_t capacity) {
    auto* fresh = static_cast<uint32_t*>(std::malloc(sizeof(uint32_t) * capacity));
    if (fresh == nullptr) platform::fatal("out of memory growing a document id list");
    if (size_ > 0) std::memcpy(fresh, data(), sizeof(uint32_t) * size_);
    release();
    heap_ = fresh;
    capacity_ = capacity;
  }
  void release() {
    if (on_heap()) std::free(heap_);
    capacity_ = kInline;
  }
  void take(DocIdList& other) {
    size_ = other.size_;
    capacity_ = other.capacity_;
    if (other.on_heap()) {
      heap_ = other.heap_;
    } else {
      std::memcpy(inline_, other.inline_, sizeof inline_);
    }
    other.size_ = 0;
    other.capacity_ = kInline;
  }

  uint32_t size_ = 0;
  uint32_t capacity_ = kInline;
  union {
    uint32_t inline_[kInline];
    uint32_t* heap_;
  };
};

// One n-gram hash and the ids of the documents that hold it: a posting-map entry, a
// segment record, an item of a merged stream.
struct PostingList {
  uint32_t hash = 0;
  DocIdList doc_ids;
};

}  // namespace brisq
