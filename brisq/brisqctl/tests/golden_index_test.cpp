// One-thread builds of fixed repositories compared with committed index directories.
// With one indexing thread the document ids follow the tree walk, so the bytes of
// index.bin, postings.bin and metadata.json are fixed, and they must not depend on the
// memory limit: a build at -M 64 that spills gives the same files as one that does not.
// Any change to the build engine has to keep them.
//
// After a deliberate change of the index format, regenerate the committed files with
//   BRISQ_REGENERATE_GOLDEN=1 build/release/brisq/brisqctl/brisqctl_golden_tests
// and review the difference (tests/testdata/README.md).
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>

#include "brisq/indexing/builder_state.hpp"
#include "brisq/indexing/filter.hpp"
#include "brisq/indexing/index_builder.hpp"
#include "brisq/ngrams/ngrams.hpp"
#include "brisq/testing/git_fixture.hpp"
#include "platform/files.hpp"
#include "platform/testing/must.hpp"
#include "platform/testing/one_processor.hpp"

namespace brisqctl {
namespace {

using platform::testing::must;

using brisq::testing::GitSandbox;
using platform::testing::Output;
using std::filesystem::path;

const path kTestdata = GOLDEN_TESTDATA_DIR;

bool regenerating() {
  const char* value = std::getenv("BRISQ_REGENERATE_GOLDEN");
  return value && std::string_view(value) == "1";
}

// splitmix64: the same numbers on every machine and library, unlike std's distributions.
class FixedRandom {
 public:
  explicit FixedRandom(uint64_t seed) : state_(seed) {}
  uint64_t next() {
    uint64_t z = (state_ += 0x9e3779b97f4a7c15);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9;
    z = (z ^ (z >> 27)) * 0x94d049bb133111eb;
    return z ^ (z >> 31);
  }
  size_t below(size_t n) { return static_cast<size_t>(next() % n); }

 private:
  uint64_t state_;
};

// Source-like text: statements over made-up identifiers, numbers and strings, so that
// most sparse n-grams of one file occur in no other.
std::string generated_source(FixedRandom& random, size_t lines) {
  static constexpr std::string_view kSyllables[] = {
      "ka",  "lo",  "mi",  "zu",  "ter", "von", "qua", "rix", "bel", "dor", "fen", "gal",
      "hum", "jis", "nop", "sar", "tig", "wex", "yol", "cre", "pha", "stu", "ob",  "ei"};
  static constexpr std::string_view kKeywords[] = {"let",   "return", "if",    "for",   "while",
                                                   "const", "auto",   "match", "yield", "else"};
  auto identifier = [&] {
    std::string word;
    size_t parts = 2 + random.below(3);
    for (size_t i = 0; i < parts; ++i) {
      std::string part(kSyllables[random.below(std::size(kSyllables))]);
      if (i > 0 && random.below(2) == 0) part[0] = static_cast<char>(part[0] - 'a' + 'A');
      if (i > 0 && random.below(4) == 0) word += '_';
      word += part;
    }
    if (random.below(3) == 0) word += std::to_string(random.below(1000));
    return word;
  };
  std::string text;
  for (size_t line = 0; line < lines; ++line) {
    text.append(2 * random.below(5), ' ');
    text += kKeywords[random.below(std::size(kKeywords))];
    text += ' ';
    text += identifier();
    switch (random.below(4)) {
      case 0:
        text += fmt::format(" = {}(0x{:x}, {});", identifier(), random.next() >> 40, identifier());
        break;
      case 1:
        text += fmt::format(" = \"{} {} {}\";", identifier(), identifier(), random.below(100000));
        break;
      case 2:
        text += fmt::format(" {{ {}.{}[{}] }}", identifier(), identifier(), random.below(64));
        break;
      default:
        text += fmt::format(" += {} * {};", identifier(), random.below(1 << 20));
    }
    text += '\n';
  }
  return text;
}

class GoldenIndex : public ::testing::Test {
 protected:
  // Files of many kinds: indexed, skipped for each reason, odd names, a submodule, and
  // a history with a merge (first-parent count 4 of 5 commits).
  path make_varied_repo() {
    auto lib = sb.init("lib");
    GitSandbox::write(lib / "lib.h", "int lib_answer(void);\n");
    GitSandbox::write(lib / "src/lib.c", "int lib_answer(void) {\n  return 42;\n}\n");
    sb.commit(lib, "lib");

    auto repo = sb.init("varied");
    FixedRandom random(1);
    const std::pair<std::string, std::string> files[] = {
        {"README.md", "# Varied\n\nA repository with files of many kinds.\n"},
        {"src/main.cpp",
         "#include <cstdio>\n\nint main() {\n  std::puts(\"hello\");\n  return 0;\n}\n"},
        {"src/util/strings.hpp",
         "#pragma once\n#include <string>\nstd::string trim(std::string);\n"},
        {"scripts/build.sh", "#!/bin/sh\nset -e\ncmake --build build\n"},
        {"docs/crlf.txt", "windows line ends\r\nsecond line\r\n"},
        {"docs/no_final_newline.py", "def f():\n    return 'no newline'"},
        {"docs/unicode.txt", "gr\xc3\xbc\xc3\x9f dich \xe2\x80\x94 \xe6\x97\xa5\xe6\x9c\xac\n"},
        {"empty.txt", ""},
        {"blank_lines.txt", "\n\n\n"},
        {"latin1.txt", "caf\xe9 au lait\n"},
        {"data/binary.bin", std::string("\x00\x01\x02\xff\xfe\x80", 6)},
        {"long_lines.txt", std::string(2000, 'a') + "\n"},
        {"copy1.txt", "the same content twice\n"},
        {"copy2.txt", "the same content twice\n"},
        {"x", "x"},
        {"deep/a/b/c/d/e.txt", "deep down\n"},
        {"names/with space.txt", "a name with a space\n"},
        {"names/\u00fcn\u00efc\u00f6d\u00e9.txt", "a UTF-8 name\n"},
        {"names/\xff.txt", "a name that is not UTF-8\n"},
        {".hidden/config", "[core]\n\tkey = value\n"},
        {"generated/large.rs", generated_source(random, 200)},
        {"generated/small.rs", generated_source(random, 20)},
    };
    for (const auto& [name, content] : files) GitSandbox::write(repo / name, content);
    std::filesystem::create_symlink("src/main.cpp", repo / "link");
    std::filesystem::permissions(repo / "scripts/build.sh", std::filesystem::perms::owner_exec,
                                 std::filesystem::perm_options::add);
    sb.git(repo, {"submodule", "add", "-q", "../lib", "lib"});
    sb.commit(repo, "base");

    sb.git(repo, {"checkout", "-q", "-b", "side"});
    GitSandbox::write(repo / "side.txt", "from the side branch\n");
    sb.commit(repo, "side");
    sb.git(repo, {"checkout", "-q", "main"});
    GitSandbox::write(repo / "README.md",
                      "# Varied\n\nA repository with files of many kinds.\nEdited.\n");
    sb.commit(repo, "edit");
    sb.git(repo, {"merge", "-q", "--no-ff", "-m", "merge", "side"});
    GitSandbox::write(repo / "src/extra.cpp", "int extra() { return 1; }\n");
    sb.commit(repo, "extra");
    return repo;
  }

  // Enough distinct n-grams that the smallest memory limit spills twice: generated
  // files, committed in three steps and a merge.
  path make_spilling_repo() {
    auto repo = sb.init("spilling");
    FixedRandom random(2);
    auto write_files = [&](size_t first, size_t count) {
      for (size_t i = first; i < first + count; ++i) {
        static constexpr std::string_view kExtensions[] = {"rs", "cpp", "py", "go", "txt"};
        auto name = fmt::format("gen/d{:02}/file{:03}.{}", i % 16, i,
                                kExtensions[i % std::size(kExtensions)]);
        GitSandbox::write(repo / name, generated_source(random, 150 + random.below(150)));
      }
    };
    write_files(0, kSpillingFiles / 2);
    sb.commit(repo, "first half");
    sb.git(repo, {"checkout", "-q", "-b", "side"});
    write_files(kSpillingFiles / 2, kSpillingFiles / 4);
    sb.commit(repo, "side");
    sb.git(repo, {"checkout", "-q", "main"});
    write_files(kSpillingFiles * 3 / 4, kSpillingFiles / 4);
    sb.commit(repo, "second quarter");
    sb.git(repo, {"merge", "-q", "--no-ff", "-m", "merge", "side"});
    return repo;
  }
  static constexpr size_t kSpillingFiles = 640;

  // Builds HEAD of `repo` on one processor; returns the index directory.
  path build(const path& repo, const std::string& label, std::optional<std::string> limit) {
    auto cache = sb.path("cache-" + label);
    must(platform::make_dirs(cache));
    auto args = platform::testing::on_one_processor();
    args.insert(args.end(), {BRISQCTL_PATH, "build", "-w", repo.string(), "-C", cache.string()});
    if (limit) args.insert(args.end(), {"-M", *limit});
    Output out = platform::testing::run(
        args, {.cwd = {},
               .env = {{"HOME", sb.home().string()}, {"GIT_CONFIG_NOSYSTEM", "1"}, {"LC_ALL", "C"}},
               .input = {}});
    EXPECT_EQ(out.status, 0) << out.err;
    auto hex = sb.git(repo, {"rev-parse", "HEAD"});
    auto result = nlohmann::json::parse(out.out, nullptr, false);
    EXPECT_TRUE(result.is_object() && !result["success"].is_null()) << out.out << out.err;
    return cache / hex;
  }

  static std::set<std::string> listing(const path& dir) {
    std::set<std::string> names;
    for (auto& entry : std::filesystem::directory_iterator(dir)) {
      names.insert(entry.path().filename().string());
    }
    return names;
  }

  // Every file of `built` equals the file of that name in `golden`, and no file is
  // missing or extra.
  static void expect_same_files(const path& built, const path& golden, const std::string& label) {
    ASSERT_EQ(listing(built), listing(golden)) << label;
    for (const auto& name : listing(golden)) {
      auto ours = must(platform::read_file(built / name));
      auto theirs = must(platform::read_file(golden / name));
      if (ours == theirs) continue;
      size_t at = 0;
      while (at < std::min(ours.size(), theirs.size()) && ours[at] == theirs[at]) ++at;
      ADD_FAILURE() << label << ": " << name << " differs from byte " << at << " (" << ours.size()
                    << " bytes built, " << theirs.size() << " expected)";
    }
  }

  static std::string digests(const path& dir) {
    std::vector<std::string> args = {"sha256sum"};
    for (const auto& name : listing(dir)) args.push_back(name);
    Output out = platform::testing::run(args, {.cwd = dir.string(), .env = {}, .input = {}});
    EXPECT_EQ(out.status, 0) << out.err;
    return out.out;
  }

  GitSandbox sb;
};

TEST_F(GoldenIndex, VariedRepositoryByteForByte) {
  auto repo = make_varied_repo();
  auto golden = kTestdata / "varied";
  if (regenerating()) {
    auto built = build(repo, "regenerate", std::nullopt);
    std::filesystem::remove_all(golden);
    std::filesystem::copy(built, golden);
  }
  for (auto limit : {std::optional<std::string>(), std::optional<std::string>("64")}) {
    auto label = limit ? "-M " + *limit : "default limit";
    expect_same_files(build(repo, limit.value_or("default"), limit), golden, label);
  }
  // The history count read from a commit-graph gives the same metadata.
  sb.git(repo, {"commit-graph", "write", "--reachable"});
  expect_same_files(build(repo, "graph", std::nullopt), golden, "with a commit-graph");
}

// Too large to commit whole: the golden form is the SHA-256 of each file. The
// repository fills the smallest limit, which the spill count of the same one-thread
// build shows first.
TEST_F(GoldenIndex, SpillingRepositoryDigests) {
  auto repo = make_spilling_repo();
  {
    auto cache = sb.path("cache-spills");
    must(platform::make_dirs(cache));
    auto commit = sb.id(repo, "HEAD");
    auto builder = brisq::new_index_builder(repo, commit, brisq::default_ngram_algorithm(),
                                            must(platform::HeldDir::open(cache)),
                                            brisq::SpillableIndex::kMinMemoryLimitBytes);
    ASSERT_TRUE(builder) << builder.error().full();
    auto repository = must(brisq::git::Repository::open(repo));
    auto filter = brisq::make_filter(brisq::FilterKind::no_filter);
    auto indexed = brisq::index_tree(**builder, repository, commit, std::nullopt, *filter, 1);
    ASSERT_TRUE(indexed) << indexed.error().full();
    EXPECT_EQ(*indexed, kSpillingFiles);
    EXPECT_GE((*builder)->spillable().next_segment(), 2u);  // two segments and the rest
  }

  auto golden = kTestdata / "spilling.sha256";
  if (regenerating()) {
    must(platform::write_file(golden, digests(build(repo, "regenerate", std::nullopt))));
  }
  auto expected = must(platform::read_file(golden));
  for (auto limit : {std::optional<std::string>(), std::optional<std::string>("64")}) {
    auto label = limit ? "-M " + *limit : "default limit";
    EXPECT_EQ(digests(build(repo, limit.value_or("default"), limit)), expected) << label;
  }
}

}  // namespace
}  // namespace brisqctl
