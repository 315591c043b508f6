/*
 * Checks that every language in kSourceLanguages gets a LanguageQueryCache entry with every
 * capture kind resolved, and that a repeated lookup returns that same entry. It also checks that
 * language_for_path picks a language from the last extension alone, folding ASCII case, or picks
 * none.
 */
#include "brisq/definitions/source_language.hpp"

#include <gtest/gtest.h>

#include "brisq/definitions/language_query_cache.hpp"
#include "platform/testing/must.hpp"

namespace brisq {
namespace {

using platform::testing::must;

// A grammar the core refuses, or a query naming a node the grammar lacks, would make
// every file of that language silently yield nothing.
TEST(SourceLanguage, EveryGrammarLoadsAndEveryQueryCompiles) {
  LanguageQueryCache cache;
  for (SourceLanguage language : kSourceLanguages) {
    auto entry = cache.get(language);
    ASSERT_TRUE(entry) << entry.error().full();
    for (size_t i = 0; i < (*entry)->kinds.size(); ++i) {
      EXPECT_TRUE((*entry)->kinds[i]) << language_name(language) << " capture " << i;
    }
    // A second use finds the same entry.
    EXPECT_EQ(must(cache.get(language)), *entry);
  }
}

TEST(SourceLanguage, ChosenByLastExtensionWithoutAsciiCase) {
  struct Case {
    const char* path;
    std::optional<SourceLanguage> language;
  };
  // "x.C" folds to C, not C++; "types.d.ts" looks only at "ts"; a dot inside a directory name or a
  // bare trailing dot gives no language, and "javas" matches no extension.
  const Case cases[] = {
      {"src/Main.JAVA", SourceLanguage::kJava},
      {"types.d.ts", SourceLanguage::kTypeScript},
      {"a/b.MTS", SourceLanguage::kTypeScript},
      {"view.tsx", SourceLanguage::kTsx},
      {"util.h", SourceLanguage::kCpp},
      {"x.c", SourceLanguage::kC},
      {"x.C", SourceLanguage::kC},
      {"lib.H++", SourceLanguage::kCpp},
      {"app.jsx", SourceLanguage::kJavaScript},
      {"stub.pyi", SourceLanguage::kPython},
      {"main.go", SourceLanguage::kGo},
      {"lib.rs", SourceLanguage::kRust},
      {"P.cs", SourceLanguage::kCSharp},
      {"r.rb", SourceLanguage::kRuby},
      {"i.php", SourceLanguage::kPhp},
      {"Makefile", std::nullopt},
      {"notes.", std::nullopt},
      {"docs.old/README", std::nullopt},
      {"a.txt", std::nullopt},
      {"a.javas", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(language_for_path(c.path), c.language) << c.path;
  }
}

}  // namespace
}  // namespace brisq
