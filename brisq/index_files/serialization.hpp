#pragma once

// The archive at the end of index.bin: the IndexManifest and what it points at, laid
// out to be read in place from a memory map.
//
// Positions count from the archive's first byte. There are no absolute positions:
// every reference is an i32 "target minus the position it is counted from". u32 arrays
// and the manifest sit at multiples of 4; strings are unaligned; padding is zero. Order:
//   1. the hasher name's bytes when it is longer than 8 bytes
//   2. zero bytes up to a multiple of 4
//   3. with at least one document: the PathSet buckets (capacity × u32), its control
//      bytes, the bytes of every path longer than 8 (document-id order), zero bytes up
//      to a multiple of 4, the entries (one StringSlot per document, in id order)
//   4. zero bytes up to a multiple of 4, the removed base ids (count × u32)
//   5. the 76-byte manifest:
//        0 commit id (20) | 20 hasher StringSlot | 28 i32 control bytes, from here (1 when
//        the set is empty) | 32 u32 documents | 36 u32 capacity (0 when empty) | 40 i32
//        entries, from here | 44 u8 base present | 45 base commit id (20, zero when none)
//        | 65 zero (3) | 68 i32 removed ids, from here | 72 u32 removed count
//
// StringSlot (8 bytes): up to 8 bytes inline, padded with 0xFF. Longer (up to
// 0x3FFFFFFF): u32 0x80 | (len & 0x3F) | (len >> 6) << 8, then the i32 position of the
// bytes minus the slot's own. Byte 0 in 0x80..0xBF (never the start of UTF-8) marks the
// long form.
//
// PathSet is an open-addressing table from path to document id. For n documents the
// capacity is max(8n/7, n + 1); there are round_up(capacity, 16) + 15 control bytes:
// 0xFF for an empty slot, path_hash >> 57 for a full one; the bytes after the capacity
// repeat the first slots (as far as both reach) and are 0xFF beyond, so a 16-byte group
// can be read from any slot. Bucket s (the slot's document id, 0 when empty) is the u32
// 4 × (s + 1) bytes before the first control byte. Probing reads 16-byte groups from
// path_hash mod capacity, advancing by a growing stride (16, 32, 48, ...) masked to a
// power of two and skipping groups that would run past the control bytes.
//
// Worked example: hasher "github-sparse-freq", paths README.md and src/lib.rs, commit
// 11 × 20. Name at 0-17, 2 zero bytes, capacity 3 so buckets at 20-31 (slot 2: doc 0,
// slot 0: doc 1), control bytes at 32-62 (7D FF 7B 7D FF 7B, then 0xFF), path bytes at
// 63-71 and 72-81, 2 zero bytes, entries at 84-99 (0x89 / -21, 0x8A / -20), manifest at
// 100: hasher 0x92 / -120, control -96, 2 documents, capacity 3, entries -56, no base,
// removed -68 (the manifest itself) and 0.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "brisq/commit_id.hpp"
#include "platform/error.hpp"

namespace brisq {

inline constexpr uint64_t kManifestSize = 76;
// Where each manifest field starts, from the manifest's first byte (see the layout above).
namespace manifest_field {
inline constexpr uint64_t kCommitId = 0;
inline constexpr uint64_t kHasher = 20;
inline constexpr uint64_t kControl = 28;
inline constexpr uint64_t kDocuments = 32;
inline constexpr uint64_t kCapacity = 36;
inline constexpr uint64_t kEntries = 40;
inline constexpr uint64_t kBasePresent = 44;
inline constexpr uint64_t kBaseCommitId = 45;
inline constexpr uint64_t kRemoved = 68;
inline constexpr uint64_t kRemovedCount = 72;
}  // namespace manifest_field
inline constexpr uint64_t kStringSlotSize = 8;
inline constexpr uint64_t kMaxArchivedString = 0x3FFFFFFF;
// The farthest an i32 relative offset reaches.
inline constexpr uint64_t kMaxArchiveSize = 0x7FFFFFFF;

// What index.bin's archive records.
struct IndexManifest {
  CommitId commit_id{};
  std::string hasher;
  std::vector<std::string> document_paths;  // position = document id; all distinct
  std::optional<CommitId> base_commit_id;
  std::vector<uint32_t> removed_base_doc_ids;
};

// 64-bit FxHash of the bytes followed by a 0xFF terminator.
uint64_t path_hash(std::string_view path);
uint64_t path_set_capacity(uint64_t documents);
uint64_t path_set_control_length(uint64_t capacity);

// An 8-byte StringSlot at slot_pos of out; a long string's bytes go at data_pos.
void store_string_slot(std::string& out, uint64_t slot_pos, std::string_view text,
                       uint64_t data_pos);

// Where each region of an archive goes, before any byte is written.
struct ArchiveLayout {
  uint64_t capacity = 0;
  uint64_t control_length = 0;
  uint64_t buckets = 0;   // position of the bucket array (with documents)
  uint64_t control = 0;   // position of the first control byte (with documents)
  uint64_t paths = 0;     // position of the first long path's bytes
  uint64_t entries = 0;   // position of the entries array
  uint64_t removed = 0;   // position of the removed-id array
  uint64_t manifest = 0;  // position of the manifest
  uint64_t size = 0;      // the whole archive
};
// Fails when a string is too long for a StringSlot or the archive outgrows its i32 offsets.
platform::Result<ArchiveLayout> plan_archive(uint64_t hasher_size,
                                             std::span<const uint64_t> path_sizes,
                                             uint64_t removed_count);

// The archive bytes of a manifest. Fails ("failed to serialize metadata") on a string
// that is not UTF-8 or too long to archive, an archive too large for its offsets, or a
// repeated path.
platform::Result<std::string> build_index_manifest(const IndexManifest& manifest);

// A validated archive, read in place. The bytes must outlive the view.
class ManifestView {
 public:
  // Checks everything a lookup later trusts; fails with "failed to deserialize metadata".
  static platform::Result<ManifestView> validate(std::span<const uint8_t> archive);

  CommitId commit_id() const;
  std::string_view hasher() const;
  uint32_t document_count() const { return documents_; }
  // id below document_count().
  std::string_view document_path(uint32_t id) const;
  std::optional<uint32_t> find_document(std::string_view path) const;
  std::optional<CommitId> base_commit_id() const;
  std::vector<uint32_t> removed_base_doc_ids() const;

 private:
  ManifestView() = default;
  static platform::Result<ManifestView> check(std::span<const uint8_t> archive);
  std::string_view read_slot(uint64_t slot_pos) const;

  std::span<const uint8_t> archive_;
  uint64_t manifest_ = 0;
  uint32_t documents_ = 0;
  uint64_t capacity_ = 0;
  uint64_t control_ = 0;
  uint64_t entries_ = 0;
  uint64_t removed_ = 0;
  uint32_t removed_count_ = 0;
};

}  // namespace brisq
