/*
 * Pins the byte layout of the manifest archive that build_index_manifest makes from an
 * IndexManifest. The archive holds the hasher name, a hash table of paths with its control bytes,
 * the path strings, 8-byte string slots, the commit id and fixed trailing words. Bytes writes the
 * expected little-endian strings by hand. A round-trip test builds random manifests, validates
 * them with ManifestView and looks each path up again. Other tests check the hash and table-size
 * values, the string-slot form, and refusals of duplicate paths, a non-UTF-8 hasher, and sizes
 * beyond 32-bit relative offsets.
 */
#include "brisq/index_files/serialization.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "brisq/little_endian.hpp"

namespace brisq {
namespace {

// Little-endian byte strings written out by hand.
struct Bytes {
  std::string s;
  Bytes& raw(std::string_view text) {
    s.append(text);
    return *this;
  }
  Bytes& fill(size_t n, uint8_t byte) {
    s.append(n, static_cast<char>(byte));
    return *this;
  }
  Bytes& u8(std::initializer_list<uint8_t> bytes) {
    for (uint8_t b : bytes) s.push_back(static_cast<char>(b));
    return *this;
  }
  // Four bytes, least significant first, through le::append32.
  Bytes& u32(uint32_t v) {
    le::append32(s, v);
    return *this;
  }
  // Stores the two's complement bits, so -9 becomes F7 FF FF FF.
  Bytes& i32(int32_t v) { return u32(static_cast<uint32_t>(v)); }
};

// A view over the string's own bytes; the string must outlive the span.
std::span<const uint8_t> span_of(const std::string& s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

IndexManifest manifest_of(std::vector<std::string> paths) {
  IndexManifest m;
  // The 0x11 commit-id bytes show up as the run of twenty 0x11 bytes in the expected archives.
  m.commit_id.fill(0x11);
  m.hasher = "github-sparse-freq";
  m.document_paths = std::move(paths);
  return m;
}

TEST(PathSet, HashAndSizesMatchTheReferenceValues) {
  EXPECT_EQ(path_hash(""), 0x2B44F56FFAE88A6Bull);
  EXPECT_EQ(path_hash("abc"), 0x32061E1B06958893ull);
  struct Case {
    uint64_t documents, capacity, control;
  };
  // The control length stays 31 up to capacity 16 and becomes 47 at capacity 17, which 15
  // documents need.
  for (auto [n, capacity, control] : std::vector<Case>{
           {1, 2, 31}, {2, 3, 31}, {7, 8, 31}, {8, 9, 31}, {14, 16, 31}, {15, 17, 47}}) {
    EXPECT_EQ(path_set_capacity(n), capacity) << n;
    EXPECT_EQ(path_set_control_length(capacity), control) << n;
  }
}

TEST(StringSlot, InlineUpToEightBytesThenOutOfLine) {
  struct Case {
    std::string text;
    std::string slot;  // bytes of the 8-byte slot
  };
  std::vector<Case> cases = {
      {"", std::string(8, '\xFF')},
      {"abc", "abc" + std::string(5, '\xFF')},
      {"12345678", "12345678"},
      {std::string(9, 'x'), Bytes().u32(0x89).i32(-9).s},
      {std::string(64, 'x'), Bytes().u32(0x180).i32(-64).s},
  };
  for (const auto& c : cases) {
    // Bytes first, then the slot that points back at them.
    uint64_t slot = c.text.size() > 8 ? c.text.size() : 0;
    std::string out(slot + 8, '\0');
    store_string_slot(out, slot, c.text, 0);
    EXPECT_EQ(out.substr(slot), c.slot) << c.text.size();
    if (c.text.size() > 8) {
      EXPECT_EQ(out.substr(0, slot), c.text);
    }
  }
}

TEST(Archive, WorkedExampleIsByteExact) {
  // Every padding and offset byte is spelled out, so any change to the layout fails here.
  auto archive = build_index_manifest(manifest_of({"README.md", "src/lib.rs"}));
  ASSERT_TRUE(archive) << archive.error().full();
  std::string expected = Bytes()
                             .raw("github-sparse-freq")
                             .fill(2, 0)
                             .u32(0)  // slot 2: document 0
                             .u32(0)  // slot 1: empty
                             .u32(1)  // slot 0: document 1
                             .u8({0x7D, 0xFF, 0x7B, 0x7D, 0xFF, 0x7B})
                             .fill(25, 0xFF)
                             .raw("README.md")
                             .raw("src/lib.rs")
                             .fill(2, 0)
                             .u32(0x89)
                             .i32(-21)
                             .u32(0x8A)
                             .i32(-20)
                             .fill(20, 0x11)
                             .u32(0x92)
                             .i32(-120)
                             .i32(-96)
                             .u32(2)
                             .u32(3)
                             .i32(-56)
                             .fill(24, 0)
                             .i32(-68)
                             .u32(0)
                             .s;
  EXPECT_EQ(*archive, expected);
}

TEST(Archive, EmptyManifestPointsAtItself) {
  auto archive = build_index_manifest(manifest_of({}));
  ASSERT_TRUE(archive);
  std::string expected = Bytes()
                             .raw("github-sparse-freq")
                             .fill(2, 0)
                             .fill(20, 0x11)
                             .u32(0x92)
                             .i32(-40)
                             .i32(1)
                             .u32(0)
                             .u32(0)
                             .i32(-40)
                             .fill(24, 0)
                             .i32(-68)
                             .u32(0)
                             .s;
  EXPECT_EQ(*archive, expected);
}

TEST(Archive, RandomManifestsValidateAndFindEveryPath) {
  std::mt19937_64 rng(7);
  for (int round = 0; round < 40; ++round) {
    // Rounds 0 to 19 use exactly round paths, which covers the empty and small tables, and later
    // rounds use up to 2999.
    size_t n = round < 20 ? static_cast<size_t>(round) : rng() % 3000;
    std::vector<std::string> paths;
    for (size_t i = 0; i < n; ++i)
      paths.push_back("dir" + std::to_string(rng() % 50) + "/f" + std::to_string(i) +
                      std::string(rng() % 12, 'x') + ".rs");
    IndexManifest m = manifest_of(paths);
    m.hasher = round % 2 ? "github-sparse-freq" : "crc";
    // Every third round adds a base commit and unsorted removed ids, which must come back in the
    // order given.
    if (round % 3 == 0) {
      m.base_commit_id = CommitId{};
      m.base_commit_id->fill(0x22);
      m.removed_base_doc_ids = {4, 1, 9};
    }
    auto archive = build_index_manifest(m);
    ASSERT_TRUE(archive) << archive.error().full();
    auto view = ManifestView::validate(span_of(*archive));
    ASSERT_TRUE(view) << view.error().full();
    EXPECT_EQ(view->hasher(), m.hasher);
    EXPECT_EQ(view->commit_id(), m.commit_id);
    EXPECT_EQ(view->base_commit_id(), m.base_commit_id);
    EXPECT_EQ(view->removed_base_doc_ids(), m.removed_base_doc_ids);
    ASSERT_EQ(view->document_count(), n);
    for (uint32_t id = 0; id < n; ++id) {
      EXPECT_EQ(view->document_path(id), paths[id]);
      EXPECT_EQ(view->find_document(paths[id]), id);
    }
    EXPECT_EQ(view->find_document("absent/path.rs"), std::nullopt);
  }
}

TEST(Archive, RefusesWhatItCannotStoreFaithfully) {
  auto duplicate = build_index_manifest(manifest_of({"a.rs", "lib/b.rs", "a.rs"}));
  ASSERT_FALSE(duplicate);
  EXPECT_EQ(duplicate.error().text(), "failed to serialize metadata");
  // text() gives the generic failure and message() the cause, which names the duplicated path.
  EXPECT_EQ(duplicate.error().message(), "duplicate document path: a.rs");

  auto bad_hasher = manifest_of({"a.rs"});
  // A 0xFF byte makes the hasher name invalid UTF-8, which build_index_manifest refuses.
  bad_hasher.hasher = "github\xFF";
  auto not_utf8 = build_index_manifest(bad_hasher);
  ASSERT_FALSE(not_utf8);
  EXPECT_EQ(not_utf8.error().text(), "failed to serialize metadata");

  // Sizes only: three paths of a gigabyte outgrow the 32-bit relative offsets.
  std::vector<uint64_t> huge(3, 1'000'000'000);
  auto planned = plan_archive(18, huge, 0);
  ASSERT_FALSE(planned);
  EXPECT_NE(planned.error().message().find("32-bit offsets"), std::string::npos);
  // kMaxArchivedString is the inclusive limit for one string: one byte more fails and exactly that
  // size plans.
  std::vector<uint64_t> one_huge{kMaxArchivedString + 1};
  EXPECT_FALSE(plan_archive(18, one_huge, 0));
  std::vector<uint64_t> largest{kMaxArchivedString};
  EXPECT_TRUE(plan_archive(18, largest, 0));
}

}  // namespace
}  // namespace brisq
