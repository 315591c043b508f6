#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

struct TSLanguage;

// The languages whose definitions the index collects, and what each is parsed with.
namespace brisq {

enum class SourceLanguage : uint8_t {
  kTypeScript,
  kTsx,
  kJavaScript,
  kPython,
  kGo,
  kRust,
  kJava,
  kC,
  kCpp,
  kCSharp,
  kRuby,
  kPhp,
};
constexpr size_t kSourceLanguageCount = 12;

constexpr std::array<SourceLanguage, kSourceLanguageCount> kSourceLanguages = {
    SourceLanguage::kTypeScript, SourceLanguage::kTsx,  SourceLanguage::kJavaScript,
    SourceLanguage::kPython,     SourceLanguage::kGo,   SourceLanguage::kRust,
    SourceLanguage::kJava,       SourceLanguage::kC,    SourceLanguage::kCpp,
    SourceLanguage::kCSharp,     SourceLanguage::kRuby, SourceLanguage::kPhp,
};

// The language of a path, by the text after its last "." (directories included),
// compared without ASCII case; none for no extension or one not in the table.
// A ".h" header counts as C++, which parses C headers as well.
std::optional<SourceLanguage> language_for_path(std::string_view path);

// The grammar a parser for `language` is set to.
const TSLanguage* grammar(SourceLanguage language);

// The definition query of `language`: one pattern per line, each capturing a
// definition's name under the name of its kind. TypeScript and TSX share one.
std::string_view definition_query(SourceLanguage language);

std::string_view language_name(SourceLanguage language);

}  // namespace brisq
