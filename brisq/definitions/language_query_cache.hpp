#pragma once

#include <array>
#include <memory>
#include <optional>
#include <vector>

#include "brisq/definitions/definition_kind.hpp"
#include "brisq/definitions/source_language.hpp"
#include "platform/error.hpp"

struct TSParser;
struct TSQuery;

namespace brisq {

struct TreeSitterDeleter {
  void operator()(TSParser* parser) const;
  void operator()(TSQuery* query) const;
};

// One worker's parsers and compiled definition queries, one pair per language, made
// on first use and kept until the worker ends. Used by one thread at a time.
class LanguageQueryCache {
 public:
  struct Entry {
    std::unique_ptr<TSParser, TreeSitterDeleter> parser;
    std::unique_ptr<TSQuery, TreeSitterDeleter> query;
    // The kind of each capture index of the query; none for a name that is not a kind.
    std::vector<std::optional<DefinitionKind>> kinds;
  };

  // The parser and query of `language`, made now when this is its first use. Fails when
  // the grammar is refused (an ABI the core does not accept) or the query does not
  // compile against it; nothing is kept then, so the next call tries again.
  platform::Result<Entry*> get(SourceLanguage language);

 private:
  std::array<std::optional<Entry>, kSourceLanguageCount> entries_;
};

}  // namespace brisq
