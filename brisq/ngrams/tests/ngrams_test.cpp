/*
 * Tests the sparse and covering n-gram schemes against oracles kept apart from the library: a
 * bitwise CRC-32C for hashes, per-scheme weight functions, and a brute-force search for sparse
 * n-grams. Worked examples pin exact outputs in emission order, and random and adversarial lines
 * compare every operation with the brute force. Further tests cover short inputs, appending to the
 * caller's list, which view a text map keeps for equal hashes, the 30-byte covering cap, exact
 * name lookup, cloning, and one scheme shared by threads.
 */
#include "brisq/ngrams/ngrams.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "brisq/ngrams/crc32c_kernels.hpp"
#include "brisq/ngrams/freq.hpp"
#include "brisq/ngrams/ngram_passes.hpp"
#include "brisq/ngrams/ngram_weights.hpp"

namespace brisq {
namespace {

using namespace std::string_view_literals;

// Bit by bit, straight from the definition: an oracle that shares no code with the library.
uint32_t reference_crc(std::string_view data) {
  uint32_t crc = 0xFFFFFFFF;
  for (unsigned char byte : data) {
    crc ^= byte;
    // This is reflected CRC-32C: the register starts at all ones, and each set low bit shifts out
    // with the reflected Castagnoli polynomial 0x82F63B78. The result is inverted at the end.
    for (int k = 0; k < 8; ++k) crc = crc & 1 ? (crc >> 1) ^ 0x82F63B78 : crc >> 1;
  }
  return ~crc;
}

std::vector<uint32_t> hashes_of(const std::vector<std::string>& texts) {
  std::vector<uint32_t> out;
  for (const auto& text : texts) out.push_back(reference_crc(text));
  return out;
}

// This sorted, duplicate-free form is what covering_ngram_hashes is compared against.
std::vector<uint32_t> sorted_distinct(std::vector<uint32_t> v) {
  std::sort(v.begin(), v.end());
  v.erase(std::unique(v.begin(), v.end()), v.end());
  return v;
}

std::unique_ptr<NgramAlgorithm> scheme(std::string_view name) {
  auto found = ngram_algorithm_by_name(name);
  // On an unknown name it records a non-fatal failure and still returns what the lookup gave.
  if (!found) ADD_FAILURE() << "no scheme " << name;
  return found;
}

const std::string_view kSchemes[] = {"github-sparse-freq", "github-sparse-freq-inv",
                                     "github-sparse-freq-tiny", "github-sparse-crc32"};

// Each scheme's weight, written from its definition rather than taken from the library.
using WeightFn = std::function<uint32_t(uint32_t, uint32_t)>;
WeightFn reference_weight(std::string_view name) {
  // ASCII pairs weigh their rank, below 65536. A pair with any byte of 0x80 or more weighs its
  // 16-bit value shifted up 16, at least 0x80 << 16 = 0x800000, so it outweighs every ASCII pair.
  auto freq = [](uint32_t b0, uint32_t b1) -> uint32_t {
    if (b0 < 0x80 && b1 < 0x80) return bigram_rank_table()[b0 | (b1 << 8)];
    return (b0 | (b1 << 8)) << 16;
  };
  if (name == "github-sparse-freq") return freq;
  if (name == "github-sparse-freq-inv")
    return [=](uint32_t b0, uint32_t b1) { return ~freq(b0, b1); };
  if (name == "github-sparse-freq-tiny") {
    return [](uint32_t b0, uint32_t b1) -> uint32_t {
      if (b0 < 0x80 && b1 < 0x80) return tiny_bigram_rank_table()[b0 | (b1 << 7)];
      // With the second byte shifted by only 7, bit 7 of the first byte lands on the second byte's
      // low bit. So (0x80, 0x00) and (0x80, 0x01) both weigh 0x00800000.
      return (b0 | (b1 << 7)) << 16;
    };
  }
  // Any other name falls through to the CRC scheme, where a bigram weighs the CRC-32C of its two
  // bytes.
  return [](uint32_t b0, uint32_t b1) {
    const char pair[2] = {static_cast<char>(b0), static_cast<char>(b1)};
    return reference_crc(std::string_view(pair, 2));
  };
}

using Range = std::pair<size_t, size_t>;  // [begin, end) of the input

// Every (p, q) whose inner bigrams all weigh less than both ends, by q ascending, p descending.
std::vector<Range> brute_force_sparse(std::string_view s, const WeightFn& weight) {
  std::vector<Range> out;
  if (s.size() < 3) return out;
  // w[i] weighs the bigram of bytes i and i + 1; a range [p, q + 2) spans bigrams p to q.
  std::vector<uint32_t> w(s.size() - 1);
  for (size_t i = 0; i < w.size(); ++i) {
    w[i] = weight(static_cast<unsigned char>(s[i]), static_cast<unsigned char>(s[i + 1]));
  }
  for (size_t q = 1; q < w.size(); ++q) {
    uint32_t inner = 0;
    // As p walks left, inner keeps the maximum of w[p + 1] to w[q - 1], so each candidate costs
    // one step. The walk never stops early, because a heavier left end further out can still
    // qualify.
    for (size_t p = q; p-- > 0;) {
      const bool adjacent = p + 1 == q;
      if (!adjacent) inner = std::max(inner, w[p + 1]);
      // The adjacent case is the trigram and is always emitted. Strict < makes equal weights
      // block: in "aaaa", q = 2 and p = 0 find inner = w[1] equal to w[0], so only the two
      // trigrams come out.
      if (adjacent || (inner < w[p] && inner < w[q])) out.emplace_back(p, q + 2);
    }
  }
  return out;
}

std::vector<Range> covering_ranges(std::string_view s, const WeightFn& weight) {
  std::vector<Range> out;
  // Records begin and end offsets in the order the library emits them.
  for_each_covering_ngram(s, weight, [&](size_t b, size_t e) { out.emplace_back(b, e); });
  return out;
}

std::vector<uint32_t> sparse_hashes(const NgramAlgorithm& algorithm, std::string_view s) {
  std::vector<uint32_t> out;
  // The call appends, so a fresh vector ends up holding only this input's hashes.
  algorithm.sparse_ngram_hashes(s, out);
  return out;
}

// The worked examples, under every scheme they name.
struct Example {
  std::string_view scheme;
  std::string input;
  std::vector<std::string> sparse;    // in emission order
  std::vector<std::string> covering;  // in emission order
};
const Example kExamples[] = {
    {"github-sparse-freq", "abcde", {"abc", "bcd", "cde"}, {"abc", "cde", "bcd"}},
    {"github-sparse-freq",
     "foo(bar)",
     {"foo", "oo(", "o(b", "(ba", "bar", "ar)", "bar)", "(bar)"},
     {"foo", "oo(", "(bar)", "o(b"}},
    {"github-sparse-freq", "aaa\xC3", {"aaa", "aa\xC3"}, {"aa\xC3", "aaa"}},
    {"github-sparse-freq", "aaaa", {"aaa", "aaa"}, {"aaa", "aaa"}},
    {"github-sparse-freq",
     "x = 1;",
     {"x =", " = ", "= 1", " = 1", "x = 1", " 1;", "x = 1;"},
     {"x = 1;"}},
    {"github-sparse-freq-inv", "abcde", {"abc", "bcd", "abcd", "cde", "abcde"}, {"abcde"}},
    {"github-sparse-freq-inv",
     "foo(bar)",
     {"foo", "oo(", "o(b", "oo(b", "(ba", "oo(ba", "bar", "oo(bar", "foo(bar", "ar)"},
     {"foo(bar", "ar)"}},
    {"github-sparse-freq-tiny", "abcde", {"abc", "bcd", "cde"}, {"abc", "cde", "bcd"}},
    {"github-sparse-freq-tiny",
     "foo(bar)",
     {"foo", "oo(", "o(b", "(ba", "bar", "ar)", "bar)", "(bar)"},
     {"foo", "oo(", "(bar)", "o(b"}},
    {"github-sparse-crc32", "abcde", {"abc", "bcd", "abcd", "cde"}, {"abcd", "cde"}},
};

TEST(Ngrams, WorkedExamples) {
  for (const auto& example : kExamples) {
    SCOPED_TRACE(std::string(example.scheme) + " '" + example.input + "'");
    auto algorithm = scheme(example.scheme);
    EXPECT_EQ(sparse_hashes(*algorithm, example.input), hashes_of(example.sparse));
    // Covering hashes come back sorted and distinct, while the covering list below keeps emission
    // order and repeats.
    EXPECT_EQ(algorithm->covering_ngram_hashes(example.input),
              sorted_distinct(hashes_of(example.covering)));
    std::vector<std::string> covering;
    // Checks the covering ranges themselves, driven by the reference weight, not only their
    // hashes.
    for (auto [b, e] : covering_ranges(example.input, reference_weight(example.scheme))) {
      covering.push_back(example.input.substr(b, e - b));
    }
    EXPECT_EQ(covering, example.covering);
  }
}

TEST(Ngrams, ShortInputsYieldNothingAndThreeBytesYieldThemselves) {
  for (auto name : kSchemes) {
    SCOPED_TRACE(name);
    auto algorithm = scheme(name);
    // The sv literal carries its length, so "\xFF\x00" keeps its NUL as a second byte.
    for (std::string_view input : {""sv, "a"sv, "ab"sv, "\xFF\x00"sv}) {
      // Pre-filled, so the check shows a short input appends nothing and keeps what was there.
      std::vector<uint32_t> out = {7, 9};
      algorithm->sparse_ngram_hashes(input, out);
      EXPECT_EQ(out, (std::vector<uint32_t>{7, 9}));
      EXPECT_TRUE(algorithm->sparse_ngram_texts(input).empty());
      EXPECT_TRUE(algorithm->covering_ngram_hashes(input).empty());
      EXPECT_TRUE(algorithm->covering_ngram_texts(input).empty());
    }
    for (std::string_view input : {"abc", "\x00\x00\x00", "\xFF\x80\x7F", "q(\x12"}) {
      // The braced list holds char pointers, so each view was measured up to its first NUL and
      // "\x00\x00\x00" came out empty. Rebuilding with length 3 restores all three bytes.
      const std::string_view in(input.data(), 3);
      EXPECT_EQ(sparse_hashes(*algorithm, in), std::vector<uint32_t>{reference_crc(in)});
      EXPECT_EQ(algorithm->covering_ngram_hashes(in), std::vector<uint32_t>{reference_crc(in)});
      for (const auto& texts :
           {algorithm->sparse_ngram_texts(in), algorithm->covering_ngram_texts(in)}) {
        ASSERT_EQ(texts.size(), 1u);
        // The single entry views the input's own bytes, not a copy.
        EXPECT_EQ(texts.begin()->second.data(), in.data());
        EXPECT_EQ(texts.begin()->second.size(), 3u);
      }
    }
  }
}

TEST(Ngrams, HashesAppendToTheCallersList) {
  auto algorithm = default_ngram_algorithm();
  std::vector<uint32_t> out = {42};
  algorithm->sparse_ngram_hashes("abcde", out);
  algorithm->sparse_ngram_hashes("abcde", out);
  // The default scheme is github-sparse-freq, under which "abcde" yields only its three trigrams.
  auto once = hashes_of({"abc", "bcd", "cde"});
  std::vector<uint32_t> expected = {42};
  expected.insert(expected.end(), once.begin(), once.end());
  expected.insert(expected.end(), once.begin(), once.end());
  EXPECT_EQ(out, expected);
}

TEST(Ngrams, TextMapsViewTheInputAndKeepTheLaterOfEqualHashes) {
  auto algorithm = default_ngram_algorithm();
  const std::string line = "foo(bar)";
  auto texts = algorithm->sparse_ngram_texts(line);
  // All eight sparse n-grams of "foo(bar)" hash differently, so none collapse in the map.
  ASSERT_EQ(texts.size(), 8u);
  for (const auto& [hash, text] : texts) {
    EXPECT_EQ(hash, reference_crc(text));
    EXPECT_GE(text.data(), line.data());
    EXPECT_LE(text.data() + text.size(), line.data() + line.size());
  }
  // 'aaaa': sparse emits 'aaa' at 0 then at 1; covering emits it at 1 then at 0.
  const std::string aaaa = "aaaa";
  const uint32_t aaa = reference_crc("aaa");
  // Of equal hashes the map keeps the later emitted one: offset 1 for sparse, offset 0 for
  // covering.
  EXPECT_EQ(algorithm->sparse_ngram_texts(aaaa).at(aaa).data(), aaaa.data() + 1);
  EXPECT_EQ(algorithm->covering_ngram_texts(aaaa).at(aaa).data(), aaaa.data());
  EXPECT_EQ(algorithm->covering_ngram_hashes(aaaa), std::vector<uint32_t>{aaa});
}

TEST(Ngrams, CoveringWindowCutsLongNgrams) {
  // Byte i carries the weight of bigram i: 1000, then 1 to 39, then 2000.
  std::string input;
  for (int i = 0; i < 42; ++i) input.push_back(static_cast<char>(i));
  auto weight = [](uint32_t b0, uint32_t) -> uint32_t {
    // The weight reads only the first byte, so bigram i weighs 1000 at 0, i from 1 to 39, and 2000
    // at 40.
    return b0 == 0 ? 1000 : b0 == 40 ? 2000 : b0;
  };
  // Each bigram from 1 to 39 outweighs every one to its left except bigram 0. So the sparse
  // n-grams are the trigrams and those starting at byte 0, up to the whole 42 bytes. The cap keeps
  // [0, 30), and trigrams starting at 28 to 39 cover bytes 30 to 41.
  std::vector<Range> expected = {{0, 30}};
  for (size_t p = 28; p <= 39; ++p) expected.emplace_back(p, p + 3);
  EXPECT_EQ(covering_ranges(input, weight), expected);
}

TEST(Ngrams, SchemeWeightsOrderPairsAsDefined) {
  using Kernel = crc32c_detail::TableKernel;
  // Tiny packs the second byte by 7 bits, so these two non-ASCII pairs share a weight.
  TinyWeight<Kernel> tiny;
  EXPECT_EQ(tiny(0x80, 0x00), 0x00800000u);
  EXPECT_EQ(tiny(0x80, 0x01), 0x00800000u);
  // Inverse: every non-ASCII pair is lighter than every ASCII one; commoner ASCII pairs heavier.
  FreqInvWeight<Kernel> inv;
  uint32_t heaviest_high = 0, lightest_ascii = UINT32_MAX;
  for (uint32_t b1 = 0; b1 < 256; ++b1) {
    for (uint32_t b0 = 0; b0 < 256; ++b0) {
      // A pair is non-ASCII when either byte has its top bit set; all 65536 pairs are visited.
      if ((b0 | b1) & 0x80) {
        heaviest_high = std::max(heaviest_high, inv(b0, b1));
      } else {
        lightest_ascii = std::min(lightest_ascii, inv(b0, b1));
      }
    }
  }
  EXPECT_LT(heaviest_high, lightest_ascii);
  // Ranks 0 and 2 invert to 0xFFFFFFFF and 0xFFFFFFFD.
  EXPECT_GT(inv(' ', ' '), inv('i', 'n'));  // ranks 0 and 2
}

TEST(Ngrams, LookupByNameIsExact) {
  for (auto name : kSchemes) {
    const std::string buffer(name);  // the scheme must not keep the caller's bytes
    auto algorithm = ngram_algorithm_by_name(buffer);
    ASSERT_TRUE(algorithm) << name;
    EXPECT_EQ(algorithm->name(), name);
    // A different data pointer shows the scheme holds its own name, not a view of the argument.
    EXPECT_NE(algorithm->name().data(), buffer.data());
  }
  for (std::string_view name : {"github-sparse-freq ", "GITHUB-SPARSE-FREQ", "github-sparse", ""}) {
    EXPECT_FALSE(ngram_algorithm_by_name(name)) << "'" << name << "'";
  }
  // A 19-byte view ending in NUL must not match, so lookup compares the full length rather than
  // stopping at a NUL.
  EXPECT_FALSE(ngram_algorithm_by_name(std::string_view("github-sparse-freq\0", 19)));
  EXPECT_EQ(default_ngram_algorithm()->name(), "github-sparse-freq");
}

TEST(Ngrams, CloneIsTheSameScheme) {
  const std::string line = "if (x->next != NULL) { return \xD0\xBF\xD1\x80\xD0\xB8; }";
  for (auto name : kSchemes) {
    auto original = scheme(name);
    auto clone = original->clone_box();
    // Dropping the original before any use shows the clone depends on nothing the original owns.
    original.reset();  // the clone stands alone
    EXPECT_EQ(clone->name(), name);
    // The line mixes ASCII code with non-ASCII bytes, so both weight branches are exercised.
    EXPECT_EQ(sparse_hashes(*clone, line), sparse_hashes(*scheme(name), line)) << name;
    EXPECT_EQ(clone->covering_ngram_hashes(line), scheme(name)->covering_ngram_hashes(line));
  }
}

// Lines of several shapes: random bytes, small alphabets full of equal weights, UTF-8 text,
// and long lines of light ASCII runs between heavy non-ASCII bytes, whose n-grams run long.
std::vector<std::string> random_lines(uint64_t seed, int count) {
  std::mt19937_64 rng(seed);
  const std::string alphabets[] = {"ab", "abc ", "(){};= \tfoxbar1",
                                   "\xD0\xBF\xD1\x80\xE4\xB8\xAD"};
  std::vector<std::string> lines;
  for (int k = 0; k < count; ++k) {
    std::string line;
    const size_t length = rng() % 160;
    // Lines cycle through four shapes by k % 4, and the random lengths stay under 160.
    switch (k % 4) {
      case 0:
        for (size_t i = 0; i < length; ++i) line.push_back(static_cast<char>(rng()));
        break;
      case 1:
      case 2: {
        // Picks one of four alphabets; the short ASCII ones repeat pairs heavily, giving many
        // equal weights.
        const auto& alphabet = alphabets[rng() % 4];
        for (size_t i = 0; i < length; ++i) line.push_back(alphabet[rng() % alphabet.size()]);
        break;
      }
      default:
        // The bound is drawn anew on each check, so the final length lands somewhere from 600 to
        // about 1800.
        while (line.size() < 600 + rng() % 1200) {
          // OR-ing with 0x80 forces a heavy non-ASCII byte; the cast keeps the low 8 bits.
          line.push_back(static_cast<char>(0x80 | rng()));
          // One run in three may reach 399 bytes of a to f; the others stay under 8.
          const size_t run = rng() % 3 == 0 ? rng() % 400 : rng() % 8;
          for (size_t i = 0; i < run; ++i) line.push_back(static_cast<char>('a' + rng() % 6));
        }
    }
    lines.push_back(std::move(line));
  }
  // Weights that fall for 253 bigrams (FF FE FE FD FD ... 80 80), then one heavier pair: the
  // stack grows deep and the last pair closes n-grams of every length back to the start.
  std::string falling = "\xFF";
  // One byte plus 127 doubled bytes gives 255 bytes.
  for (int b = 0xFE; b >= 0x80; --b) falling += std::string(2, static_cast<char>(b));
  lines.push_back(falling + "\xFF");
  // The "ab" prefix puts light ASCII pairs before the fall, and a second fall follows.
  lines.push_back("ab" + falling + "\xFF" + falling);
  return lines;
}

TEST(Ngrams, EveryOperationMatchesBruteForceOnRandomLines) {
  const auto lines = random_lines(2024, 200);
  for (auto name : kSchemes) {
    SCOPED_TRACE(name);
    auto algorithm = scheme(name);
    const WeightFn weight = reference_weight(name);
    for (const auto& line : lines) {
      const auto expected = brute_force_sparse(line, weight);
      std::vector<uint32_t> expected_hashes;
      // The brute force order is the emission order that sparse_ngram_hashes must reproduce.
      for (auto [b, e] : expected) expected_hashes.push_back(reference_crc(line.substr(b, e - b)));
      ASSERT_EQ(sparse_hashes(*algorithm, line), expected_hashes) << line.size() << " bytes";

      NgramTexts expected_texts;
      for (auto [b, e] : expected) {
        // insert_or_assign keeps the later of equal hashes, matching the library's map.
        expected_texts.insert_or_assign(reference_crc(line.substr(b, e - b)),
                                        std::string_view(line).substr(b, e - b));
      }
      ASSERT_EQ(algorithm->sparse_ngram_texts(line), expected_texts);

      // Covering n-grams: sparse ones, at most 30 bytes, spanning every byte.
      const auto covering = covering_ranges(line, weight);
      std::vector<bool> covered(line.size());
      std::vector<uint32_t> covering_hashes;
      NgramTexts covering_texts;
      for (auto range : covering) {
        auto [b, e] = range;
        ASSERT_LE(e - b, 30u);
        // The comparator follows the brute force's order, end ascending then begin descending, so
        // binary search can find each covering range among the sparse ones.
        ASSERT_TRUE(std::binary_search(expected.begin(), expected.end(), range,
                                       [](Range x, Range y) {
                                         return x.second != y.second ? x.second < y.second
                                                                     : x.first > y.first;
                                       }))
            << b << ".." << e;
        std::fill(covered.begin() + b, covered.begin() + e, true);
        const std::string_view text = std::string_view(line).substr(b, e - b);
        covering_hashes.push_back(reference_crc(text));
        covering_texts.insert_or_assign(reference_crc(text), text);
      }
      // Lines under 3 bytes have no n-grams, so full coverage is only required from 3 bytes on.
      if (line.size() >= 3) {
        ASSERT_TRUE(std::all_of(covered.begin(), covered.end(), [](bool c) { return c; }));
      }
      ASSERT_EQ(algorithm->covering_ngram_hashes(line), sorted_distinct(covering_hashes));
      ASSERT_EQ(algorithm->covering_ngram_texts(line), covering_texts);
    }
  }
}

TEST(Ngrams, ThreadsSharingOneSchemeGetTheSingleThreadedResult) {
  const auto lines = random_lines(99, 64);
  auto algorithm = default_ngram_algorithm();
  std::vector<uint32_t> expected;
  // Builds the expected list single-threaded, appending every line's hashes in order.
  for (const auto& line : lines) algorithm->sparse_ngram_hashes(line, expected);

  std::vector<std::vector<uint32_t>> results(8);
  std::vector<std::thread> threads;
  for (auto& result : results) {
    // All eight threads call the same scheme object at once, each writing only its own result
    // vector.
    threads.emplace_back([&] {
      for (int round = 0; round < 4; ++round) {
        // Cleared each round, so after four rounds each vector holds exactly one pass over the
        // lines.
        result.clear();
        for (const auto& line : lines) algorithm->sparse_ngram_hashes(line, result);
      }
    });
  }
  for (auto& thread : threads) thread.join();
  for (const auto& result : results) EXPECT_EQ(result, expected);
}

}  // namespace
}  // namespace brisq
