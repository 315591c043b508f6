#pragma once

#include <array>
#include <memory>
#include <optional>
#include <string_view>

namespace brisq {

// The value of --filter.
enum class FilterKind { no_filter, hidden_file_filter, ripgrep_default_filter };

// The names --filter takes, in FilterKind order.
inline constexpr std::array<std::string_view, 3> filter_kind_names = {
    "no-filter", "hidden-file-filter", "ripgrep-default-filter"};

// The kind whose name equals text byte for byte; nothing for any other text.
std::optional<FilterKind> parse_filter_kind(std::string_view text);
std::string_view filter_kind_name(FilterKind kind);

// Decides from a repository-relative path alone whether a tree entry is indexed.
// "/" and "\" both separate components. Every indexing thread calls accept on the
// one shared filter: it takes no lock and does not allocate.
class Filter {
 public:
  virtual ~Filter() = default;
  virtual bool accept(std::string_view path) const = 0;
};

// A broken built-in file-type table stops the process (it cannot happen).
std::unique_ptr<Filter> make_filter(FilterKind kind);

}  // namespace brisq
