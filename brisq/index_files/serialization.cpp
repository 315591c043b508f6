#include "brisq/index_files/serialization.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <bit>
#include <cstring>

#include "brisq/index_files/serialization_bytes.hpp"
#include "platform/utf8.hpp"

namespace brisq {
namespace {

constexpr uint64_t kGroup = 16;
constexpr uint8_t kEmpty = 0xFF;

uint64_t align4(uint64_t pos) {
  return (pos + 3) & ~uint64_t{3};
}

uint8_t control_byte(uint64_t hash) {
  return static_cast<uint8_t>(hash >> 57);
}

// The sequence of 16-byte groups a lookup or an insertion reads. One full cycle
// visits every group start, so a table with a free slot ends a walk within it.
class ProbeSeq {
 public:
  ProbeSeq(uint64_t hash, uint64_t capacity, uint64_t control_length)
      : pos_{hash % capacity},
        mask_{std::bit_ceil(control_length + 1) - 1},
        last_start_{control_length - (kGroup - 1)},
        budget_{(mask_ + 1) / kGroup + 1} {}

  uint64_t pos() const { return pos_; }
  // Moves to the next group; false once a whole cycle has been walked.
  bool advance() {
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

void mix(uint64_t& h, uint64_t word) {
  h = (std::rotl(h, 5) ^ word) * 0x517CC1B727220A95ull;
}

}  // namespace

uint64_t path_hash(std::string_view path) {
  auto p = reinterpret_cast<const uint8_t*>(path.data());
  size_t n = path.size();
  uint64_t h = 0;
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

uint64_t path_set_capacity(uint64_t documents) {
  return std::max(documents * 8 / 7, documents + 1);
}

uint64_t path_set_control_length(uint64_t capacity) {
  return (capacity + kGroup - 1) / kGroup * kGroup + kGroup - 1;
}

void store_string_slot(std::string& out, uint64_t slot_pos, std::string_view text,
                       uint64_t data_pos) {
  auto slot = reinterpret_cast<uint8_t*>(out.data() + slot_pos);
  if (text.size() <= kStringSlotSize) {
    std::memset(slot, kEmpty, kStringSlotSize);
    std::memcpy(slot, text.data(), text.size());
    return;
  }
  uint64_t len = text.size();
  le::store32(slot, static_cast<uint32_t>(0x80 | (len & 0x3F) | (len >> 6) << 8));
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
  uint64_t pos = align4(hasher_size > kStringSlotSize ? hasher_size : 0);
  uint64_t n = path_sizes.size();
  if (n > 0) {
    layout.capacity = path_set_capacity(n);
    layout.control_length = path_set_control_length(layout.capacity);
    layout.buckets = pos;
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
  layout.removed = align4(pos + kStringSlotSize * n);
  layout.manifest = layout.removed + 4 * removed_count;
  layout.size = layout.manifest + kManifestSize;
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

  std::string out(at.size, '\0');
  auto bytes = reinterpret_cast<uint8_t*>(out.data());
  uint64_t m = at.manifest;
  store_string_slot(out, m + 20, manifest.hasher, 0);

  uint64_t n = paths.size();
  if (n > 0) {
    uint8_t* control = bytes + at.control;
    std::memset(control, kEmpty, at.control_length);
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
          if (control[pos + i] == tag && paths[le::load32(bucket(slot))] == paths[id])
            return platform::fail(fmt::format("duplicate document path: {}", paths[id]));
          if (control[pos + i] == kEmpty) free_slot = slot;
        }
      } while (!free_slot && probe.advance());
      if (!free_slot) platform::fatal("document path table has no free slot");
      control[*free_slot] = tag;
      if (*free_slot < at.control_length - at.capacity) control[at.capacity + *free_slot] = tag;
      le::store32(bucket(*free_slot), static_cast<uint32_t>(id));
    }
    uint64_t data = at.paths;
    for (uint64_t id = 0; id < n; ++id) {
      store_string_slot(out, at.entries + kStringSlotSize * id, paths[id], data);
      if (paths[id].size() > kStringSlotSize) data += paths[id].size();
    }
  }
  for (size_t i = 0; i < manifest.removed_base_doc_ids.size(); ++i)
    le::store32(bytes + at.removed + 4 * i, manifest.removed_base_doc_ids[i]);

  auto rel = [&](uint64_t target, uint64_t from) {
    return static_cast<uint32_t>(static_cast<int64_t>(target) - static_cast<int64_t>(from));
  };
  std::memcpy(bytes + m, manifest.commit_id.data(), 20);
  le::store32(bytes + m + 28, n > 0 ? rel(at.control, m + 28) : 1);
  le::store32(bytes + m + 32, static_cast<uint32_t>(n));
  le::store32(bytes + m + 36, static_cast<uint32_t>(at.capacity));
  le::store32(bytes + m + 40, rel(at.entries, m + 40));
  if (manifest.base_commit_id) {
    bytes[m + 44] = 1;
    std::memcpy(bytes + m + 45, manifest.base_commit_id->data(), 20);
  }
  le::store32(bytes + m + 68, rel(at.removed, m + 68));
  le::store32(bytes + m + 72, static_cast<uint32_t>(manifest.removed_base_doc_ids.size()));
  return out;
}

}  // namespace

platform::Result<std::string> build_index_manifest(const IndexManifest& manifest) {
  return platform::with_context(encode_index_manifest(manifest), "failed to serialize metadata");
}

platform::Result<ManifestView> ManifestView::validate(std::span<const uint8_t> archive) {
  return platform::with_context(check(archive), "failed to deserialize metadata");
}

platform::Result<ManifestView> ManifestView::check(std::span<const uint8_t> archive) {
  const uint64_t size = archive.size();
  if (size < kManifestSize) return platform::fail("archive shorter than its manifest");
  auto address = [&](uint64_t pos) { return reinterpret_cast<uintptr_t>(archive.data()) + pos; };
  const uint64_t m = size - kManifestSize;
  if (address(m) % 4 != 0) return platform::fail("manifest is not aligned");
  const uint8_t* a = archive.data();

  // Objects must come in layout order; cursor is where the next one may start.
  uint64_t cursor = 0;
  auto target = [&](uint64_t field) -> int64_t {
    return static_cast<int64_t>(field) + le::load_i32(a + field);
  };
  auto in_order = [&](int64_t pos, uint64_t length, uint64_t limit) {
    return pos >= 0 && static_cast<uint64_t>(pos) >= cursor &&
           static_cast<uint64_t>(pos) <= limit && length <= limit - static_cast<uint64_t>(pos);
  };
  auto check_slot = [&](uint64_t slot_pos, uint64_t limit) -> platform::Status {
    const uint8_t* slot = a + slot_pos;
    std::string_view text;
    if (slot[0] >= 0x80 && slot[0] <= 0xBF) {
      uint32_t raw = le::load32(slot);
      uint64_t length = (raw & 0x3F) | uint64_t{raw >> 8} << 6;
      int64_t pos = target(slot_pos + 4) - 4;
      if (length <= kStringSlotSize) return platform::fail("long string slot is short");
      if (!in_order(pos, length, limit)) return platform::fail("string out of place");
      text = {reinterpret_cast<const char*>(a + pos), length};
      cursor = static_cast<uint64_t>(pos) + length;
    } else {
      text = {reinterpret_cast<const char*>(slot),
              static_cast<size_t>(std::find(slot, slot + 8, kEmpty) - slot)};
    }
    if (!platform::is_utf8(text)) return platform::fail("string is not UTF-8");
    return {};
  };

  ManifestView view;
  view.archive_ = archive;
  view.manifest_ = m;
  TRY(check_slot(m + 20, m));

  const uint32_t n = le::load32(a + m + 32);
  const uint64_t capacity = le::load32(a + m + 36);
  view.documents_ = n;
  view.capacity_ = capacity;
  if (capacity == 0 ? n != 0 : n >= capacity)
    return platform::fail("document path table is overfull");
  if (capacity > 0) {
    const uint64_t control_length = path_set_control_length(capacity);
    const int64_t control = target(m + 28);
    const int64_t buckets = control - static_cast<int64_t>(4 * capacity);
    if (!in_order(buckets, 4 * capacity + control_length, m) || address(buckets) % 4 != 0)
      return platform::fail("document path table out of place");
    view.control_ = static_cast<uint64_t>(control);
    cursor = view.control_ + control_length;

    const uint8_t* ctrl = a + control;
    std::vector<bool> seen(n);
    uint64_t occupied = 0;
    for (uint64_t s = 0; s < capacity; ++s) {
      if (ctrl[s] == kEmpty) continue;
      if (ctrl[s] & 0x80) return platform::fail("bad control byte");
      uint32_t id = le::load32(a + control - 4 * (s + 1));
      if (id >= n || seen[id]) return platform::fail("bad document id in path table");
      seen[id] = true;
      ++occupied;
    }
    if (occupied != n) return platform::fail("path table does not hold every document");
    for (uint64_t i = capacity; i < control_length; ++i) {
      uint8_t expected = i - capacity < capacity ? ctrl[i - capacity] : kEmpty;
      if (ctrl[i] != expected) return platform::fail("control bytes do not mirror");
    }
  }

  const int64_t entries = target(m + 40);
  if (entries < 0 || address(entries) % 4 != 0 || !in_order(entries, kStringSlotSize * n, m))
    return platform::fail("entries out of place");
  view.entries_ = static_cast<uint64_t>(entries);
  for (uint64_t i = 0; i < n; ++i) {
    TRY(check_slot(view.entries_ + kStringSlotSize * i, view.entries_));
  }
  cursor = view.entries_ + kStringSlotSize * n;

  const int64_t removed = target(m + 68);
  view.removed_count_ = le::load32(a + m + 72);
  if (removed < 0 || address(removed) % 4 != 0 ||
      !in_order(removed, uint64_t{4} * view.removed_count_, m))
    return platform::fail("removed ids out of place");
  view.removed_ = static_cast<uint64_t>(removed);
  if (a[m + 44] > 1) return platform::fail("bad base presence byte");
  return view;
}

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
  std::memcpy(id.data(), archive_.data() + manifest_, 20);
  return id;
}

std::string_view ManifestView::hasher() const {
  return read_slot(manifest_ + 20);
}

std::string_view ManifestView::document_path(uint32_t id) const {
  return read_slot(entries_ + kStringSlotSize * id);
}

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
      uint32_t id = le::load32(ctrl - 4 * ((pos + i) % capacity_ + 1));
      if (document_path(id) == path) return id;
    }
    if (saw_empty) return std::nullopt;
  } while (probe.advance());
  return std::nullopt;
}

std::optional<CommitId> ManifestView::base_commit_id() const {
  if (archive_[manifest_ + 44] == 0) return std::nullopt;
  CommitId id;
  std::memcpy(id.data(), archive_.data() + manifest_ + 45, 20);
  return id;
}

std::vector<uint32_t> ManifestView::removed_base_doc_ids() const {
  std::vector<uint32_t> ids(removed_count_);
  for (uint32_t i = 0; i < removed_count_; ++i)
    ids[i] = le::load32(archive_.data() + removed_ + 4 * i);
  return ids;
}

}  // namespace brisq
