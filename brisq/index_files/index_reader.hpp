#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "brisq/commit_id.hpp"
#include "brisq/definitions/definition_index_builder.hpp"
#include "brisq/index_files/posting_iter.hpp"
#include "brisq/ngrams/ngrams.hpp"
#include "platform/error.hpp"

namespace brisq {

// What code that only extracts n-grams needs of an index: its scheme.
class NgramSource {
 public:
  virtual ~NgramSource() = default;
  // Borrowed from the reader.
  virtual const NgramAlgorithm& algorithm() const = 0;

 protected:
  NgramSource() = default;
  NgramSource(const NgramSource&) = default;
  NgramSource& operator=(const NgramSource&) = default;
};

// What code that only tests n-grams needs of an index.
class NgramPresence {
 public:
  virtual ~NgramPresence() = default;
  // Whether the index holds every one of the hashes; true for none.
  virtual bool contains_all(std::span<const uint32_t> hashes) const = 0;

 protected:
  NgramPresence() = default;
  NgramPresence(const NgramPresence&) = default;
  NgramPresence& operator=(const NgramPresence&) = default;
};

// One document of an index; the path is a view that lives as long as the reader.
struct DocumentEntry {
  uint32_t id = 0;
  std::string_view path;

  bool operator==(const DocumentEntry&) const = default;
};

// An owned iterator over an index's documents, ascending by id.
class DocumentIterator {
 public:
  virtual ~DocumentIterator() = default;
  virtual std::optional<DocumentEntry> next() = 0;
  virtual SizeHint size_hint() const = 0;
  // Skips up to n documents; answers how many were left unskipped.
  uint64_t skip(uint64_t n) {
    for (; n > 0; --n)
      if (!next()) return n;
    return 0;
  }

 protected:
  DocumentIterator() = default;
  DocumentIterator(const DocumentIterator&) = default;
  DocumentIterator& operator=(const DocumentIterator&) = default;
};

// An opened index, read-only: one on-disk index or a layer over a base. Immutable, so
// its operations may run on several threads at once; each iterator it hands out is used
// by one thread at a time and must not outlive it.
class IndexReader : public NgramSource, public NgramPresence {
 public:
  virtual const CommitId& commit_id() const = 0;
  virtual uint32_t document_count() const = 0;
  // The documents holding the n-gram; an empty iterator for a hash the index lacks.
  virtual platform::Result<std::unique_ptr<PostingIter>> posting_list(uint32_t hash) const = 0;
  // None for an id at or past document_count().
  virtual std::optional<std::string_view> document_path(uint32_t id) const = 0;
  // Exact bytes: no case folding.
  virtual std::optional<uint32_t> document_id(std::string_view path) const = 0;
  virtual std::unique_ptr<DocumentIterator> documents() const = 0;
  virtual std::vector<uint32_t> all_ngrams() const = 0;
  // Whether every layer carries a definition index.
  virtual bool has_definitions() const = 0;
  // Whether every layer's definition index is already opened in the process cache.
  virtual bool definitions_cached() const = 0;
  // The definitions named `name`, from no more than `limit` records; none when the index
  // has no definitions. Fails when a definitions.bin cannot be opened or is damaged.
  virtual platform::Result<std::vector<Definition>> find_definitions(std::string_view name,
                                                                     uint64_t limit) const = 0;
  // The same, in the document `document_id` only.
  virtual platform::Result<std::vector<Definition>> find_definitions_in_file(
      std::string_view name, uint32_t document_id, uint64_t limit) const = 0;
  // The commit id, unless all its bytes are zero.
  virtual std::optional<CommitId> known_commit_id() const = 0;
};

}  // namespace brisq
