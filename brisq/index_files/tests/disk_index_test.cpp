/*
 * Tests how a cached index directory is opened: read_index_metadata's strict reading of
 * metadata.json and of the files beside it, open_disk_index telling unknown index.bin files (an
 * empty result) from broken ones (an error with a fixed text), the wide header, the hasher found
 * by its stored name, the definitions file, open_cached_index, and random corruption. Each test
 * builds a real index with the fixture's write_index, then overwrites, removes or replaces files
 * in its final directory before opening it. The header helper forges index.bin prefixes with a
 * chosen version, count, offset and length, so each bounds check is reached without a whole valid
 * file.
 */
#include "brisq/index_files/disk_index.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <random>

#include "brisq/index_files/serialization.hpp"
#include "brisq/little_endian.hpp"
#include "brisq/testing/index_fixture.hpp"
#include "platform/testing/must.hpp"
#include "platform/testing/temp_dir.hpp"

namespace brisq {
namespace {

using platform::testing::must;

using namespace brisq::testing;
using platform::testing::TempDir;
namespace fs = std::filesystem;

TEST(ReadIndexMetadata, AcceptsOnlyACompleteIndexOfVersionFour) {
  // One metadata.json variant: its text, a change made to the directory afterwards, whether it
  // must be accepted, and the revision then expected.
  struct Case {
    const char* name;
    std::string metadata;  // written to metadata.json unless empty
    void (*change)(const fs::path& dir);
    bool accepted;
    uint64_t revision = 0;
  };
  auto keep = [](const fs::path&) {};
  // Valid, padded with white space to `size` bytes.
  auto padded = [](size_t size) {
    std::string text = R"({"version":4,"git_revision":7})";
    return text + std::string(size - text.size(), ' ');
  };
  // Of repeated keys the last counts: version 3 then 4 is accepted, 4 then 3 is not. Numbers must
  // be plain unsigned integers within u32 for the version and u64 for the revision; anything after
  // the object, a NUL included, is refused.
  std::vector<Case> cases = {
      {"compact", R"({"version":4,"git_revision":12})", keep, true, 12},
      {"other keys and white space", " \t\r\n{\"x\":[1,{}],\"version\" : 4,\"git_revision\":0}\n",
       keep, true, 0},
      {"later duplicate counts", R"({"version":3,"git_revision":5,"version":4})", keep, true, 5},
      {"largest revision", R"({"version":4,"git_revision":18446744073709551615})", keep, true,
       18446744073709551615ull},
      {"earlier duplicate is dropped", R"({"version":4,"git_revision":5,"version":3})", keep,
       false},
      {"fraction", R"({"version":4.0,"git_revision":1})", keep, false},
      {"exponent", R"({"version":4e0,"git_revision":1})", keep, false},
      {"negative", R"({"version":-4,"git_revision":1})", keep, false},
      {"string", R"({"version":"4","git_revision":1})", keep, false},
      {"null revision", R"({"version":4,"git_revision":null})", keep, false},
      {"boolean revision", R"({"version":4,"git_revision":true})", keep, false},
      {"revision past u64", R"({"version":4,"git_revision":18446744073709551616})", keep, false},
      {"version past u32", R"({"version":4294967296,"git_revision":1})", keep, false},
      {"old version", R"({"version":3,"git_revision":1})", keep, false},
      {"version missing", R"({"git_revision":1})", keep, false},
      {"revision missing", R"({"version":4})", keep, false},
      {"array", R"([{"version":4,"git_revision":1}])", keep, false},
      {"trailing text", R"({"version":4,"git_revision":1} x)", keep, false},
      {"NUL after the object", R"({"version":4,"git_revision":1})" + std::string(1, '\0'), keep,
       false},
      {"NUL and text after the object",
       R"({"version":4,"git_revision":1})" + std::string(1, '\0') + "{", keep, false},
      {"byte-order mark", "\xEF\xBB\xBF{\"version\":4,\"git_revision\":1}", keep, false},
      {"not UTF-8", "{\"version\":4,\"git_revision\":1,\"k\":\"\xC3\"}", keep, false},
      {"empty file", "",
       [](const fs::path& d) { (void)platform::write_file(d / "metadata.json", ""); }, false},
      {"metadata.json missing", "",
       [](const fs::path& d) { (void)platform::remove_file(d / "metadata.json"); }, false},
      {"index.bin missing", "",
       [](const fs::path& d) { (void)platform::remove_file(d / "index.bin"); }, false},
      {"postings.bin missing", "",
       [](const fs::path& d) { (void)platform::remove_file(d / "postings.bin"); }, false},
      {"index.bin a directory", "",
       [](const fs::path& d) {
         (void)platform::remove_file(d / "index.bin");
         (void)platform::make_dir(d / "index.bin");
       },
       false},
      {"postings.bin a link to a directory", "",
       [](const fs::path& d) {
         (void)platform::remove_file(d / "postings.bin");
         // A link to a directory in place of postings.bin is refused.
         fs::create_directory_symlink(d.parent_path(), d / "postings.bin");
       },
       false},
      {"metadata.json a named pipe", "",
       [](const fs::path& d) {
         (void)platform::remove_file(d / "metadata.json");
         // A named pipe is not a regular file, so the case expects refusal; an ASSERT failing here
         // only leaves the lambda, and the case still runs.
         ASSERT_EQ(::mkfifo((d / "metadata.json").c_str(), 0644), 0);
       },
       false},
      // metadata.json is read whole: only a regular file within the bound, opened once.
      {"metadata.json at the bound", padded(kMaxMetadataBytes), keep, true, 7},
      {"metadata.json one byte past the bound", padded(kMaxMetadataBytes + 1), keep, false},
      {"metadata.json a sparse 3 GB file", "",
       [](const fs::path& d) {
         // Extending the file to 3 GiB makes it sparse and far beyond kMaxMetadataBytes, so it is
         // refused on its size.
         ASSERT_EQ(::truncate((d / "metadata.json").c_str(), 3LL << 30), 0);
       },
       false},
      {"metadata.json a directory", "",
       [](const fs::path& d) {
         (void)platform::remove_file(d / "metadata.json");
         (void)platform::make_dir(d / "metadata.json");
       },
       false},
      {"metadata.json a link to a valid one", "",
       [](const fs::path& d) {
         (void)platform::rename(d / "metadata.json", d.parent_path() / "elsewhere.json");
         // metadata.json is refused as a link even though its target is a valid file.
         fs::create_symlink(d.parent_path() / "elsewhere.json", d / "metadata.json");
       },
       false},
      {"postings.bin a link to a file", "",
       [](const fs::path& d) {
         (void)platform::rename(d / "postings.bin", d.parent_path() / "elsewhere.bin");
         // Unlike metadata.json, postings.bin may be a link to a regular file; the untouched
         // metadata gives revision 1.
         fs::create_symlink(d.parent_path() / "elsewhere.bin", d / "postings.bin");
       },
       true, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh directory for each case, so no change leaks into the next one.
    TempDir tmp;
    auto dir = write_index(tmp.path(), commit_of(1), {"a.rs"});
    // An empty text leaves the fixture's own metadata.json in place.
    if (!c.metadata.empty()) {
      ASSERT_TRUE(platform::write_file(dir.metadata_path(), c.metadata));
    }
    c.change(dir.final_path);
    auto info = read_index_metadata(dir);
    ASSERT_EQ(info.has_value(), c.accepted);
    // A refused case has nothing further to check.
    if (!info) continue;
    EXPECT_EQ(info->metadata.git_revision, c.revision);
    // Allows up to an hour between the two times, so the check does not depend on clock
    // resolution.
    EXPECT_LE(info->created, info->last_accessed + std::chrono::hours(1));
  }
}

// index.bin bytes with a chosen header, for the header and bounds checks.
std::string header(uint32_t version, uint32_t entries, uint64_t offset, size_t size) {
  // Writes the narrow layout for every version but 7, so the unknown versions 5 and 8 look like
  // narrow headers.
  std::string out("BRQ2");
  le::append32(out, version);
  le::append32(out, entries);
  if (version == 7) {
    le::append32(out, 0);
    le::append64(out, offset);
  } else {
    le::append32(out, static_cast<uint32_t>(offset));
  }
  // Pads with zeros up to `size` or cuts down to it, so a header can be made shorter than its own
  // form.
  out.resize(std::max(size, out.size()), '\0');
  return out.substr(0, size);
}

TEST(OpenDiskIndex, TellsUnknownFilesFromBrokenOnes) {
  TempDir tmp;
  auto dir = write_index(tmp.path(), commit_of(1), {"a.rs", "some/longer/path.rs"}, {{3, {0, 1}}});
  const std::string valid = read_bytes(dir.index_path());
  std::string no_docs = read_bytes(write_index(tmp / "other", commit_of(2), {}).index_path());
  std::string bad_presence = valid;
  // The manifest is the archive's last 76 bytes; its presence byte set to 2 must fail validation.
  bad_presence[bad_presence.size() - kManifestSize + manifest_field::kBasePresent] = 2;

  struct Case {
    const char* name;
    std::string bytes;
    // Empty means unrecognized, "ok" means it opens, any other text is the expected error.
    std::string error;  // empty: unrecognized; "ok": opens
  };
  // Offset 16 in a 16-byte file places the archive at the end; offset 0 points it at the header,
  // which fails as a manifest. Three narrow entries need 16 + 24 = 40 bytes, so 39 is too few.
  // Offset 50 in 120 bytes leaves 70, less than the 76-byte manifest. An offset near the top of
  // u64 must be refused too.
  std::vector<Case> cases = {
      {"valid", valid, "ok"},
      {"empty", "", ""},
      {"15 bytes", valid.substr(0, 15), ""},
      {"other magic", std::string("BRQ3").append(valid.substr(4)), ""},
      {"version 8", header(8, 0, 16, 200), ""},
      {"version 5", header(5, 0, 16, 200), ""},
      {"version 7 of 23 bytes", header(7, 0, 24, 23), ""},
      {"16 bytes, offset 16", header(6, 0, 16, 16), "metadata offset out of bounds"},
      {"16 bytes, offset 0", header(6, 0, 0, 16), "failed to deserialize metadata"},
      {"table past the end", header(6, 3, 16, 39), "ngram table extends beyond mmap bounds"},
      {"table past the end (wide)", header(7, 0x20000000, 24, 64),
       "ngram table extends beyond mmap bounds"},
      {"table ends at the end", header(6, 3, 0, 40), "failed to deserialize metadata"},
      {"offset at the end", header(6, 0, 120, 120), "metadata offset out of bounds"},
      {"offset far out", header(7, 0, 0xFFFFFFFFFFFFFFF0ull, 120), "metadata offset out of bounds"},
      {"archive too short", header(6, 0, 50, 120), "failed to deserialize metadata"},
      {"base presence 2", bad_presence, "failed to deserialize metadata"},
      {"no documents", no_docs, "ok"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(platform::write_file(dir.index_path(), c.bytes));
    auto opened = open_disk_index(dir);
    // Each case is judged by one of three outcomes: an opened index, an empty success, or an error
    // with exactly the expected text.
    if (c.error == "ok") {
      ASSERT_TRUE(opened && *opened) << (opened ? "unrecognized" : opened.error().full());
    } else if (c.error.empty()) {
      ASSERT_TRUE(opened) << opened.error().full();
      EXPECT_FALSE(*opened);
    } else {
      ASSERT_FALSE(opened);
      EXPECT_EQ(opened.error().text(), c.error);
    }
  }

  // With the valid index.bin back, a missing file in either place gives an error carrying ENOENT.
  ASSERT_TRUE(platform::remove_file(dir.postings_path()));
  ASSERT_TRUE(platform::write_file(dir.index_path(), valid));
  auto no_postings = open_disk_index(dir);
  ASSERT_FALSE(no_postings);
  EXPECT_EQ(no_postings.error().os_code(), ENOENT);
  ASSERT_TRUE(platform::remove_file(dir.index_path()));
  auto no_index = open_disk_index(dir);
  ASSERT_FALSE(no_index);
  EXPECT_EQ(no_index.error().os_code(), ENOENT);
}

TEST(OpenDiskIndex, ReadsTheWideForm) {
  TempDir tmp;
  auto dir = write_index(tmp.path(), commit_of(1), {"a.rs"}, {{3, {0}}});
  std::string narrow = read_bytes(dir.index_path());
  // The same index with a version-7 header: one 12-byte entry, then 4 zero bytes.
  std::string wide = header(7, 1, 40, 24);
  le::append32(wide, 3);
  le::append64(wide, 0);
  wide.append(4, '\0');
  // The narrow table ends at 16 + 8 = 24, already a multiple of 8, so the archive starts there;
  // its positions are all relative, so it can be moved.
  wide.append(narrow.substr(24));  // the archive after the narrow header and table
  ASSERT_TRUE(platform::write_file(dir.index_path(), wide));
  auto opened = open_disk_index(dir);
  ASSERT_TRUE(opened && *opened) << (opened ? "unrecognized" : opened.error().full());
  EXPECT_TRUE((*opened)->wide());
  EXPECT_EQ((*opened)->table_entry(0).hash, 3u);
  EXPECT_EQ((*opened)->table_entry(0).offset, 0u);
  EXPECT_EQ((*opened)->manifest().find_document("a.rs"), 0u);
}

TEST(OpenDiskIndex, FindsTheSchemeByItsStoredName) {
  TempDir tmp;
  for (const char* name : {"github-sparse-freq", "github-sparse-freq-inv",
                           "github-sparse-freq-tiny", "github-sparse-crc32", "abcdefgh", "x"}) {
    SCOPED_TRACE(name);
    auto cache = tmp / name;
    // The loop's name is stored as the hasher: "abcdefgh" and "x" fit inline in a StringSlot, the
    // longer names take the long form.
    auto written = write_disk_index(cache, commit_of(5), 1, {"a.rs"}, stream({}), name);
    ASSERT_TRUE(written) << written.error().full();
    auto opened = open_disk_index(*written);
    // Only names with the "github-" prefix are expected to resolve; any other one fails with
    // "unrecognized hasher: " and the name.
    bool known = std::string_view(name).starts_with("github-");
    if (known) {
      ASSERT_TRUE(opened && *opened);
      EXPECT_EQ((*opened)->algorithm().name(), name);
    } else {
      ASSERT_FALSE(opened);
      EXPECT_EQ(opened.error().text(), fmt::format("unrecognized hasher: {}", name));
    }
  }
}

TEST(OpenDiskIndex, NotesDefinitionsOnlyWhenARegularFile) {
  TempDir tmp;
  auto dir = write_index(tmp.path(), commit_of(1), {"a.rs"});
  // A directory at the definitions path is not reported; a regular file there is, by its path.
  ASSERT_TRUE(platform::make_dir(dir.definitions_path()));
  EXPECT_FALSE(must(open_disk_index(dir))->definitions_file());
  ASSERT_TRUE(platform::remove_all(dir.definitions_path()));
  ASSERT_TRUE(platform::write_file(dir.definitions_path(), "defs"));
  EXPECT_EQ(must(open_disk_index(dir))->definitions_file(), dir.definitions_path());
}

TEST(OpenCachedIndex, AnswersOnlyForACompleteFullIndex) {
  TempDir tmp;
  EXPECT_FALSE(open_cached_index(tmp / "missing", commit_of(1)));

  // An index with no documents still opens, from the directory named by the commit's hex and with
  // no staging path.
  write_index(tmp.path(), commit_of(1), {});
  auto empty = open_cached_index(tmp.path(), commit_of(1));
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->document_count, 0u);
  EXPECT_EQ(empty->directory.final_path, tmp / to_hex(commit_of(1)));
  EXPECT_FALSE(empty->directory.staging_path);

  // An index with a base commit is layered, not full, so it is not answered.
  write_index(tmp.path(), commit_of(2), {"a"}, {}, commit_of(1));
  EXPECT_FALSE(open_cached_index(tmp.path(), commit_of(2)));  // layered

  auto broken = write_index(tmp.path(), commit_of(3), {"a", "b"});
  ASSERT_TRUE(open_cached_index(tmp.path(), commit_of(3)));
  // Garbage after a valid magic makes the cached index unusable, which gives no answer rather than
  // an error.
  ASSERT_TRUE(platform::write_file(broken.index_path(), std::string("BRQ2").append(200, '\x01')));
  EXPECT_FALSE(open_cached_index(tmp.path(), commit_of(3)));

  auto moved = write_index(tmp.path(), commit_of(4), {"a"});
  // Under a staging name the directory is no longer found for that commit.
  ASSERT_TRUE(platform::rename(moved.final_path, tmp / (to_hex(commit_of(4)) + ".staging.1.2")));
  EXPECT_FALSE(open_cached_index(tmp.path(), commit_of(4)));
}

// Flipped and cut bytes of a valid index.bin open as an index, as unrecognized, or as an
// error; never a crash, an endless probe or a read out of bounds (run it under asan).
TEST(OpenDiskIndex, SurvivesCorruptedIndexFiles) {
  TempDir tmp;
  std::vector<std::string> paths;
  // Every third path is longer than 8 bytes, so both StringSlot forms are present.
  for (int i = 0; i < 40; ++i)
    paths.push_back(i % 3 ? fmt::format("p{}", i) : fmt::format("a/much/longer/path/{}", i));
  Lists lists;
  // Thirty lists with hashes 977, 1954, ... ascending and two ids each, taken mod 40 to stay below
  // the document count.
  for (uint32_t h = 1; h <= 30; ++h) lists.push_back({h * 977, {h % 40, (h * 7) % 40}});
  auto dir = write_index(tmp.path(), commit_of(9), paths, lists);
  const std::string valid = read_bytes(dir.index_path());

  // A fixed seed, so a crashing round can be repeated.
  std::mt19937_64 rng(1234);
  int opened_count = 0;
  for (int round = 0; round < 4000; ++round) {
    std::string bytes = valid;
    int flips = 1 + static_cast<int>(rng() % 4);
    for (int f = 0; f < flips; ++f)
      bytes[rng() % bytes.size()] ^= static_cast<char>(1 + rng() % 255);
    // One round in four also cuts the file to a random shorter length, possibly zero.
    if (rng() % 4 == 0) bytes.resize(rng() % bytes.size());
    // A fresh file each time: rewriting one in place makes some file systems flush it.
    ASSERT_TRUE(platform::remove_file(dir.index_path()));
    ASSERT_TRUE(platform::write_file(dir.index_path(), bytes));
    auto opened = open_disk_index(dir);
    if (!opened || !*opened) continue;
    ++opened_count;
    const DiskIndex& index = **opened;
    // Reads every entry and resolves every path the validated index reports, so out-of-bounds
    // reads or endless probes would show up.
    for (uint32_t i = 0; i < index.entry_count(); ++i) (void)index.table_entry(i);
    // Lookups must end, whatever they find in a table that passed validation.
    for (uint32_t id = 0; id < index.document_count(); ++id)
      (void)index.manifest().find_document(std::string(index.manifest().document_path(id)));
    (void)index.manifest().find_document("no/such/path");
  }
  // At least one corrupted file must still open, or the lookups above would never have run.
  EXPECT_GT(opened_count, 0);  // some flips land in the table or ids and still open
}

}  // namespace
}  // namespace brisq
