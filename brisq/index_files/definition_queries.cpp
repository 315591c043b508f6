// The definition queries of the index readers: each layer's definitions.bin is opened
// through the process-wide definition cache and read in place.

#include <algorithm>
#include <limits>

#include "brisq/definitions/definition_index_cache.hpp"
#include "brisq/index_files/disk_index.hpp"
#include "brisq/index_files/layered_index.hpp"

namespace brisq {
namespace {

// Moves overlay ids into the layered numbering, where overlay documents follow the base's: with 10
// base documents, overlay id 2 becomes 12.
void shift_ids(std::vector<Definition>& definitions, uint32_t offset) {
  for (auto& definition : definitions) definition.document_id += offset;  // modulo 2^32
}

}  // namespace

// False without definitions.bin; otherwise the shared cache reports whether that file is already
// loaded.
bool DiskIndex::definitions_cached() const {
  return definitions_file_ && is_definition_index_cached(*definitions_file_);
}

platform::Result<std::vector<Definition>> DiskIndex::find_definitions(std::string_view name,
                                                                      uint64_t limit) const {
  // Without definitions.bin the answer is an empty list, not an error.
  if (!definitions_file_) return {};
  auto index = TRY(open_definition_index(*definitions_file_));
  return index->find_definitions(name, limit);
}

platform::Result<std::vector<Definition>> DiskIndex::find_definitions_in_file(
    std::string_view name, uint32_t document_id, uint64_t limit) const {
  if (!definitions_file_) return {};
  auto index = TRY(open_definition_index(*definitions_file_));
  return index->find_definitions_in_file(name, document_id, limit);
}

platform::Result<std::vector<Definition>> LayeredIndex::find_definitions(std::string_view name,
                                                                         uint64_t limit) const {
  // Both layers must carry definitions; if either lacks them, nothing is found.
  if (!overlay_.has_definitions() || !base_->has_definitions()) return {};
  const uint32_t base_count = base_->document_count();
  // Overlay hits come first, and removed_ is consulted only for base hits.
  std::vector<Definition> found = TRY(overlay_.find_definitions(name, limit));
  shift_ids(found, base_count);
  if (found.size() >= limit) {
    found.resize(limit);
    return found;
  }
  const uint64_t rest = limit - found.size();
  // Ask for enough more that the removed documents can be dropped.
  const uint64_t wanted = rest > std::numeric_limits<uint64_t>::max() - removed_.size()
                              ? std::numeric_limits<uint64_t>::max()
                              : rest + removed_.size();
  std::vector<Definition> base = TRY(base_->find_definitions(name, wanted));
  uint64_t added = 0;
  for (const auto& definition : base) {
    if (added == rest) break;
    // binary_search needs removed_ in ascending order.
    if (std::binary_search(removed_.begin(), removed_.end(), definition.document_id)) continue;
    found.push_back(definition);
    ++added;
  }
  return found;
}

platform::Result<std::vector<Definition>> LayeredIndex::find_definitions_in_file(
    std::string_view name, uint32_t document_id, uint64_t limit) const {
  const uint32_t base_count = base_->document_count();
  // Ids below the base count belong to the base and give nothing once removed; higher ids are
  // converted to overlay ids and shifted back afterwards.
  if (document_id < base_count) {
    if (std::binary_search(removed_.begin(), removed_.end(), document_id)) return {};
    return base_->find_definitions_in_file(name, document_id, limit);
  }
  if (!overlay_.has_definitions()) return {};
  std::vector<Definition> found =
      TRY(overlay_.find_definitions_in_file(name, document_id - base_count, limit));
  shift_ids(found, base_count);
  return found;
}

}  // namespace brisq
