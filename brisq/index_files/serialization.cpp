/*
 * Builds and checks one archive: long string bytes, a hashed path table, one string slot per
 * document, the removed ids and a fixed-size manifest at the end, in that order. plan_archive
 * fixes every position, and encode_index_manifest fills a zeroed buffer of that size, inserting
 * each path into an open-addressing table walked in 16-byte control groups by ProbeSeq.
 * ManifestView::check walks an untrusted archive through ArchiveCheck, whose cursor makes each
 * object start after the one before and end before the manifest. The ManifestView readers then
 * load fields in place without further checks, so they may only be used on a view that check
 * returned.
 */
#include "brisq/index_files/serialization.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <bit>
#include <cstring>

#include "brisq/little_endian.hpp"
#include "platform/utf8.hpp"

namespace brisq {
namespace {

constexpr uint64_t kGroup = 16;
constexpr uint8_t kEmpty = 0xFF;

// Rounds up to a multiple of 4, e.g. 13 becomes 16 and 16 stays 16, so u32 arrays can be loaded in
// place.
uint64_t align4(uint64_t pos) {
  return (pos + 3) & ~uint64_t{3};
}

// Keeps the top 7 bits, so a tag is 0 to 127 and never equals kEmpty; check rejects any control
// byte with its high bit set.
uint8_t control_byte(uint64_t hash) {
  return static_cast<uint8_t>(hash >> 57);
}

// The sequence of 16-byte groups a lookup or an insertion reads. One full cycle
// visits every group start, so a table with a free slot ends a walk within it.
class ProbeSeq {
 public:
  // Example: capacity 8 gives control_length 31, mask 31, last_start 16 and budget 3. Groups may
  // only start below 16, so a 16-byte group read never passes the last control byte.
  ProbeSeq(uint64_t hash, uint64_t capacity, uint64_t control_length)
      : pos_{hash % capacity},
        mask_{std::bit_ceil(control_length + 1) - 1},
        last_start_{control_length - (kGroup - 1)},
        budget_{(mask_ + 1) / kGroup + 1} {}

  uint64_t pos() const { return pos_; }
  // Moves to the next group; false once a whole cycle has been walked.
  bool advance() {
    // Each stride grows by 16, and starts at or past last_start_ are skipped. Skipped starts still
    // spend budget, so the walk stays bounded.
    do {
      if (budget_-- == 0) return false;
      stride_ += kGroup;
      pos_ = (pos_ + stride_) & mask_;
    } while (pos_ >= last_start_);
    return true;
  }

 private:
  uint64_t pos_;
  uint64_t stride_ = 0;
  uint64_t mask_;
  uint64_t last_start_;
  uint64_t budget_;
};

// path_hash decides where every path sits in a written table, and find_document recomputes it.
// Changing this function or its constant leaves existing archives unsearchable.
void mix(uint64_t& h, uint64_t word) {
  h = (std::rotl(h, 5) ^ word) * 0x517CC1B727220A95ull;
}

}  // namespace

uint64_t path_hash(std::string_view path) {
  auto p = reinterpret_cast<const uint8_t*>(path.data());
  size_t n = path.size();
  uint64_t h = 0;
  // The path is consumed as little-endian 8-byte words, then at most one 4-, 2- and 1-byte word
  // for the tail, in that order.
  for (; n >= 8; p += 8, n -= 8) mix(h, le::load64(p));
  if (n >= 4) {
    mix(h, le::load32(p));
    p += 4, n -= 4;
  }
  if (n >= 2) {
    mix(h, uint64_t{p[0]} | uint64_t{p[1]} << 8);
    p += 2, n -= 2;
  }
  if (n >= 1) mix(h, p[0]);
  mix(h, 0xFF);
  return h;
}

// Keeps documents below capacity so at least one slot stays free, the same rule check enforces.
// Examples: 1 document gives 2 slots, 7 give 8, 100 give 114.
uint64_t path_set_capacity(uint64_t documents) {
  return std::max(documents * 8 / 7, documents + 1);
}

uint64_t path_set_control_length(uint64_t capacity) {
  // Rounds capacity up to whole groups and adds 15 bytes, so a group starting at the last allowed
  // start still reads in bounds. Example: capacity 8 gives 16 + 15 = 31.
  return (capacity + kGroup - 1) / kGroup * kGroup + kGroup - 1;
}

void store_string_slot(std::string& out, uint64_t slot_pos, std::string_view text,
                       uint64_t data_pos) {
  auto slot = reinterpret_cast<uint8_t*>(out.data() + slot_pos);
  // A short string sits in the slot itself, padded with kEmpty. The reader takes its length from
  // the first 0xFF, which valid UTF-8 never contains.
  if (text.size() <= kStringSlotSize) {
    std::memset(slot, kEmpty, kStringSlotSize);
    std::memcpy(slot, text.data(), text.size());
    return;
  }
  uint64_t len = text.size();
  // The first byte becomes 0x80 to 0xBF, a UTF-8 continuation byte that valid short text cannot
  // begin with, which tells the kinds apart. Example: length 100 stores 0xA4, 0x01, and decodes as
  // 36 + (1 << 6) = 100.
  le::store32(slot, static_cast<uint32_t>(0x80 | (len & 0x3F) | (len >> 6) << 8));
  // This is the offset from the slot's own start, which read_slot adds back to find the bytes.
  le::store32(slot + 4, static_cast<uint32_t>(static_cast<int64_t>(data_pos) -
                                              static_cast<int64_t>(slot_pos)));
  std::memcpy(out.data() + data_pos, text.data(), text.size());
}

platform::Result<ArchiveLayout> plan_archive(uint64_t hasher_size,
                                             std::span<const uint64_t> path_sizes,
                                             uint64_t removed_count) {
  auto too_long = [](uint64_t size) {
    return platform::fail(fmt::format("a string of {} bytes is too long to archive", size));
  };
  if (hasher_size > kMaxArchivedString) return too_long(hasher_size);
  ArchiveLayout layout;
  // A long hasher name is written at offset 0, the data_pos encode passes for it, so everything
  // else starts after it.
  uint64_t pos = align4(hasher_size > kStringSlotSize ? hasher_size : 0);
  uint64_t n = path_sizes.size();
  if (n > 0) {
    layout.capacity = path_set_capacity(n);
    layout.control_length = path_set_control_length(layout.capacity);
    layout.buckets = pos;
    // Bucket ids come before the control bytes in reverse slot order: slot s's id is the u32
    // ending 4 * s bytes before control.
    layout.control = pos + 4 * layout.capacity;
    layout.paths = layout.control + layout.control_length;
    pos = layout.paths;
    for (uint64_t size : path_sizes) {
      if (size > kMaxArchivedString) return too_long(size);
      if (size > kStringSlotSize) pos += size;
    }
    pos = align4(pos);
  }
  layout.entries = pos;
  // Entries take one slot per document, and the removed ids follow them at a 4-byte boundary.
  layout.removed = align4(pos + kStringSlotSize * n);
  layout.manifest = layout.removed + 4 * removed_count;
  layout.size = layout.manifest + kManifestSize;
  // Every reference is a 32-bit offset, so a larger archive could not be addressed.
  if (layout.size > kMaxArchiveSize)
    return platform::fail(fmt::format(
        "an archive of {} bytes is beyond the reach of its 32-bit offsets", layout.size));
  return layout;
}

namespace {

platform::Result<std::string> encode_index_manifest(const IndexManifest& manifest) {
  const auto& paths = manifest.document_paths;
  // The reader refuses a string that is not UTF-8: such an index would never open.
  auto not_utf8 = [](std::string what) { return platform::fail(what + " is not UTF-8"); };
  if (!platform::is_utf8(manifest.hasher)) return not_utf8("the hasher name");
  for (size_t id = 0; id < paths.size(); ++id)
    if (!platform::is_utf8(paths[id])) return not_utf8(fmt::format("document path {}", id));
  std::vector<uint64_t> sizes;
  sizes.reserve(paths.size());
  for (const auto& path : paths) sizes.push_back(path.size());
  const ArchiveLayout at =
      TRY(plan_archive(manifest.hasher.size(), sizes, manifest.removed_base_doc_ids.size()));

  // The buffer starts zero-filled, so fields left unwritten, such as the base commit when there is
  // none, read as 0.
  std::string out(at.size, '\0');
  auto bytes = reinterpret_cast<uint8_t*>(out.data());
  const uint64_t m = at.manifest;
  store_string_slot(out, m + manifest_field::kHasher, manifest.hasher, 0);

  uint64_t n = paths.size();
  if (n > 0) {
    uint8_t* control = bytes + at.control;
    std::memset(control, kEmpty, at.control_length);
    // Example: with control at 100, slot 0's id sits at 96 and slot 9's at 64.
    auto bucket = [&](uint64_t slot) { return bytes + at.control - 4 * (slot + 1); };
    for (uint64_t id = 0; id < n; ++id) {
      uint64_t h = path_hash(paths[id]);
      uint8_t tag = control_byte(h);
      ProbeSeq probe(h, at.capacity, at.control_length);
      std::optional<uint64_t> free_slot;
      do {
        uint64_t pos = probe.pos();
        for (uint64_t i = 0; i < kGroup && !free_slot; ++i) {
          uint64_t slot = (pos + i) % at.capacity;
          // A path whose tag matches is compared in full against the path already stored there.
          // Only slots scanned before the first free one are checked for duplicates.
          if (control[pos + i] == tag && paths[le::load32(bucket(slot))] == paths[id])
            return platform::fail(fmt::format("duplicate document path: {}", paths[id]));
          if (control[pos + i] == kEmpty) free_slot = slot;
        }
      } while (!free_slot && probe.advance());
      // Capacity exceeds the document count, so no free slot here breaks the table's own invariant
      // rather than marking bad input.
      if (!free_slot) platform::fatal("document path table has no free slot");
      control[*free_slot] = tag;
      // Slots low enough to be read by a group that runs past capacity get a second copy of their
      // tag, the mirror check verifies.
      if (*free_slot < at.control_length - at.capacity) control[at.capacity + *free_slot] = tag;
      le::store32(bucket(*free_slot), static_cast<uint32_t>(id));
    }
    uint64_t data = at.paths;
    for (uint64_t id = 0; id < n; ++id) {
      // Long path bytes are laid out in id order, matching check, which requires each long string
      // to follow the previous one.
      store_string_slot(out, at.entries + kStringSlotSize * id, paths[id], data);
      if (paths[id].size() > kStringSlotSize) data += paths[id].size();
    }
  }
  for (size_t i = 0; i < manifest.removed_base_doc_ids.size(); ++i)
    le::store32(bytes + at.removed + 4 * i, manifest.removed_base_doc_ids[i]);

  // References are stored relative to the field holding them, and ArchiveCheck::target adds the
  // field's position back.
  auto rel = [&](uint64_t target, uint64_t from) {
    return static_cast<uint32_t>(static_cast<int64_t>(target) - static_cast<int64_t>(from));
  };
  using namespace manifest_field;
  std::memcpy(bytes + m + kCommitId, manifest.commit_id.data(), manifest.commit_id.size());
  le::store32(bytes + m + kControl, n > 0 ? rel(at.control, m + kControl) : 1);
  le::store32(bytes + m + kDocuments, static_cast<uint32_t>(n));
  le::store32(bytes + m + kCapacity, static_cast<uint32_t>(at.capacity));
  le::store32(bytes + m + kEntries, rel(at.entries, m + kEntries));
  if (manifest.base_commit_id) {
    bytes[m + kBasePresent] = 1;
    std::memcpy(bytes + m + kBaseCommitId, manifest.base_commit_id->data(),
                manifest.base_commit_id->size());
  }
  le::store32(bytes + m + kRemoved, rel(at.removed, m + kRemoved));
  le::store32(bytes + m + kRemovedCount,
              static_cast<uint32_t>(manifest.removed_base_doc_ids.size()));
  return out;
}

}  // namespace

platform::Result<std::string> build_index_manifest(const IndexManifest& manifest) {
  return platform::with_context(encode_index_manifest(manifest), "failed to serialize metadata");
}

platform::Result<ManifestView> ManifestView::validate(std::span<const uint8_t> archive) {
  return platform::with_context(check(archive), "failed to deserialize metadata");
}

namespace {

// Reads an archive that is not trusted yet: every position is checked before it is read,
// and the objects must come in layout order.
class ArchiveCheck {
 public:
  // Positions are offsets from the archive's start, and every read below depends on an earlier
  // bounds check through in_order.
  explicit ArchiveCheck(std::span<const uint8_t> archive) : a_{archive.data()} {}

  uint32_t u32(uint64_t pos) const { return le::load32(a_ + pos); }
  uint8_t byte(uint64_t pos) const { return a_[pos]; }
  // Whether pos (at or after the archive's start) sits at a multiple of 4 in memory.
  bool aligned(int64_t pos) const {
    // This tests the real memory address, because u32 fields are loaded where they lie.
    return (reinterpret_cast<uintptr_t>(a_) + static_cast<uint64_t>(pos)) % 4 == 0;
  }
  // The position the i32 reference at `field` names.
  int64_t target(uint64_t field) const {
    return static_cast<int64_t>(field) + le::load_i32(a_ + field);
  }

  // A StringSlot whose long bytes lie before `limit`; its text must be UTF-8.
  platform::Status string_slot(uint64_t slot_pos, uint64_t limit) {
    const uint8_t* slot = a_ + slot_pos;
    std::string_view text;
    if (slot[0] >= 0x80 && slot[0] <= 0xBF) {
      uint32_t raw = le::load32(slot);
      uint64_t length = (raw & 0x3F) | uint64_t{raw >> 8} << 6;
      // The stored offset is relative to the slot's start, not to this field, hence the 4 taken
      // off.
      int64_t pos = target(slot_pos + 4) - 4;
      if (length <= kStringSlotSize) return platform::fail("long string slot is short");
      if (!in_order(pos, length, limit)) return platform::fail("string out of place");
      text = {reinterpret_cast<const char*>(a_ + pos), length};
      // Only long strings move the cursor, so their bytes must appear in the order the slots are
      // checked.
      cursor_ = static_cast<uint64_t>(pos) + length;
    } else {
      text = {reinterpret_cast<const char*>(slot),
              static_cast<size_t>(std::find(slot, slot + 8, kEmpty) - slot)};
    }
    if (!platform::is_utf8(text)) return platform::fail("string is not UTF-8");
    return {};
  }

  // The path table of `documents` paths in `capacity` slots, its control bytes named by
  // the reference at `control_field`: every document in exactly one slot, the control
  // bytes mirrored. Returns the position of the first control byte.
  platform::Result<uint64_t> path_table(uint64_t control_field, uint32_t documents,
                                        uint64_t capacity, uint64_t limit) {
    const uint64_t control_length = path_set_control_length(capacity);
    const int64_t control = target(control_field);
    // The bucket ids sit directly before the control bytes, so one range check covers both.
    const int64_t buckets = control - static_cast<int64_t>(4 * capacity);
    if (!in_order(buckets, 4 * capacity + control_length, limit) || !aligned(buckets))
      return platform::fail("document path table out of place");
    cursor_ = static_cast<uint64_t>(control) + control_length;

    const uint8_t* ctrl = a_ + control;
    std::vector<bool> seen(documents);
    uint64_t occupied = 0;
    for (uint64_t s = 0; s < capacity; ++s) {
      if (ctrl[s] == kEmpty) continue;
      if (ctrl[s] & 0x80) return platform::fail("bad control byte");
      uint32_t id = le::load32(a_ + control - 4 * (s + 1));
      if (id >= documents || seen[id]) return platform::fail("bad document id in path table");
      seen[id] = true;
      ++occupied;
    }
    // Together with seen, this count means each id appears in exactly one slot.
    if (occupied != documents) return platform::fail("path table does not hold every document");
    for (uint64_t i = capacity; i < control_length; ++i) {
      // Bytes past capacity must repeat the first capacity control bytes, and any beyond that copy
      // must be empty.
      uint8_t expected = i - capacity < capacity ? ctrl[i - capacity] : kEmpty;
      if (ctrl[i] != expected) return platform::fail("control bytes do not mirror");
    }
    return static_cast<uint64_t>(control);
  }

  // The entries (one StringSlot per document) named by the reference at `field`, each
  // path's bytes before them. Returns their position.
  platform::Result<uint64_t> entries(uint64_t field, uint32_t documents, uint64_t limit) {
    const int64_t entries = target(field);
    if (entries < 0 || !aligned(entries) || !in_order(entries, kStringSlotSize * documents, limit))
      return platform::fail("entries out of place");
    const auto at = static_cast<uint64_t>(entries);
    // Long path bytes must lie before the entries and after the control bytes, in id order.
    for (uint64_t i = 0; i < documents; ++i) TRY(string_slot(at + kStringSlotSize * i, at));
    cursor_ = at + kStringSlotSize * documents;
    return at;
  }

  // The u32 array of `count` ids named by the reference at `field`. Returns its position.
  platform::Result<uint64_t> removed_ids(uint64_t field, uint32_t count, uint64_t limit) const {
    const int64_t removed = target(field);
    if (removed < 0 || !aligned(removed) || !in_order(removed, uint64_t{4} * count, limit))
      return platform::fail("removed ids out of place");
    return static_cast<uint64_t>(removed);
  }

 private:
  // Whether [pos, pos + length) starts at or after the cursor and ends by limit.
  bool in_order(int64_t pos, uint64_t length, uint64_t limit) const {
    // Comparing length against limit - pos avoids the overflow of pos + length.
    return pos >= 0 && static_cast<uint64_t>(pos) >= cursor_ &&
           static_cast<uint64_t>(pos) <= limit && length <= limit - static_cast<uint64_t>(pos);
  }

  const uint8_t* a_;
  // Where the next object may start.
  uint64_t cursor_ = 0;
};

}  // namespace

platform::Result<ManifestView> ManifestView::check(std::span<const uint8_t> archive) {
  using namespace manifest_field;
  if (archive.size() < kManifestSize) return platform::fail("archive shorter than its manifest");
  ArchiveCheck in(archive);
  // The manifest is the archive's last kManifestSize bytes, and every object must end before it.
  const uint64_t m = archive.size() - kManifestSize;
  if (!in.aligned(static_cast<int64_t>(m))) return platform::fail("manifest is not aligned");

  ManifestView view;
  view.archive_ = archive;
  view.manifest_ = m;
  TRY(in.string_slot(m + kHasher, m));

  view.documents_ = in.u32(m + kDocuments);
  view.capacity_ = in.u32(m + kCapacity);
  // A nonzero capacity must exceed the document count, leaving an empty slot so find_document's
  // walk can stop.
  if (view.capacity_ == 0 ? view.documents_ != 0 : view.documents_ >= view.capacity_)
    return platform::fail("document path table is overfull");
  // With capacity 0 no table is checked and control_ is never read, since find_document returns
  // early.
  if (view.capacity_ > 0)
    view.control_ = TRY(in.path_table(m + kControl, view.documents_, view.capacity_, m));

  view.entries_ = TRY(in.entries(m + kEntries, view.documents_, m));
  view.removed_count_ = in.u32(m + kRemovedCount);
  view.removed_ = TRY(in.removed_ids(m + kRemoved, view.removed_count_, m));
  // A presence byte must be exactly 0 or 1, and base_commit_id treats any nonzero byte as present.
  if (in.byte(m + kBasePresent) > 1) return platform::fail("bad base presence byte");
  return view;
}

// Decodes a slot as check validated it, with no bounds checks of its own.
std::string_view ManifestView::read_slot(uint64_t slot_pos) const {
  const uint8_t* slot = archive_.data() + slot_pos;
  if (slot[0] >= 0x80 && slot[0] <= 0xBF) {
    uint32_t raw = le::load32(slot);
    uint64_t length = (raw & 0x3F) | uint64_t{raw >> 8} << 6;
    return {reinterpret_cast<const char*>(slot + le::load_i32(slot + 4)), length};
  }
  return {reinterpret_cast<const char*>(slot),
          static_cast<size_t>(std::find(slot, slot + 8, kEmpty) - slot)};
}

CommitId ManifestView::commit_id() const {
  CommitId id;
  std::memcpy(id.data(), archive_.data() + manifest_ + manifest_field::kCommitId, id.size());
  return id;
}

std::string_view ManifestView::hasher() const {
  return read_slot(manifest_ + manifest_field::kHasher);
}

std::string_view ManifestView::document_path(uint32_t id) const {
  return read_slot(entries_ + kStringSlotSize * id);
}

// Repeats the insertion walk. A group with an empty byte ends the search, since insertion would
// have placed the path there.
std::optional<uint32_t> ManifestView::find_document(std::string_view path) const {
  if (documents_ == 0) return std::nullopt;
  const uint64_t control_length = path_set_control_length(capacity_);
  const uint8_t* ctrl = archive_.data() + control_;
  uint64_t h = path_hash(path);
  uint8_t tag = control_byte(h);
  ProbeSeq probe(h, capacity_, control_length);
  do {
    uint64_t pos = probe.pos();
    bool saw_empty = false;
    for (uint64_t i = 0; i < kGroup; ++i) {
      uint8_t c = ctrl[pos + i];
      if (c == kEmpty) saw_empty = true;
      if (c != tag) continue;
      // Goes back to slot (pos + i) % capacity_, so a mirrored byte finds the id of the slot it
      // copies.
      uint32_t id = le::load32(ctrl - 4 * ((pos + i) % capacity_ + 1));
      if (document_path(id) == path) return id;
    }
    if (saw_empty) return std::nullopt;
  } while (probe.advance());
  return std::nullopt;
}

std::optional<CommitId> ManifestView::base_commit_id() const {
  if (archive_[manifest_ + manifest_field::kBasePresent] == 0) return std::nullopt;
  CommitId id;
  std::memcpy(id.data(), archive_.data() + manifest_ + manifest_field::kBaseCommitId, id.size());
  return id;
}

// Copies the ids out, so the result stays valid after the archive is gone.
std::vector<uint32_t> ManifestView::removed_base_doc_ids() const {
  std::vector<uint32_t> ids(removed_count_);
  for (uint32_t i = 0; i < removed_count_; ++i)
    ids[i] = le::load32(archive_.data() + removed_ + 4 * i);
  return ids;
}

}  // namespace brisq
