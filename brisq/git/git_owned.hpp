#pragma once

#include <utility>

struct git_config;
struct git_config_iterator;
struct git_index;
struct git_object;
struct git_odb;
struct git_odb_object;
struct git_reference;
struct git_repository;

namespace brisq::git {

// libgit2's free function of each kind of object the reader holds.
void release_libgit2(git_config* object);
void release_libgit2(git_config_iterator* object);
void release_libgit2(git_index* object);
void release_libgit2(git_object* object);
void release_libgit2(git_odb* object);
void release_libgit2(git_odb_object* object);
void release_libgit2(git_reference* object);
void release_libgit2(git_repository* object);

// One libgit2 object, freed when its owner goes. libgit2 fills it through `out()`:
// `Owned<git_index> index; git_repository_index(index.out(), repo);`.
template <class T>
class Owned {
 public:
  Owned() = default;
  Owned(Owned&& other) noexcept : ptr_(std::exchange(other.ptr_, nullptr)) {}
  Owned& operator=(Owned&& other) noexcept {
    if (this != &other) {
      reset();
      ptr_ = std::exchange(other.ptr_, nullptr);
    }
    return *this;
  }
  Owned(const Owned&) = delete;
  Owned& operator=(const Owned&) = delete;
  ~Owned() { reset(); }

  T* get() const { return ptr_; }
  explicit operator bool() const { return ptr_ != nullptr; }
  // Where libgit2 writes a new object; frees the one held before.
  T** out() {
    reset();
    return &ptr_;
  }
  void reset() {
    if (ptr_) release_libgit2(std::exchange(ptr_, nullptr));
  }

 private:
  T* ptr_ = nullptr;
};

}  // namespace brisq::git
