/*
 * Builds the Filter objects that make_filter hands out and maps each FilterKind to and from its
 * --filter name. The three filters accept every path, reject paths with a hidden component, or
 * accept visible paths whose file name matches a built-in file type. The file-type matcher is
 * built once per filter and then only read.
 */
#include "brisq/indexing/filter.hpp"

#include "brisq/indexing/filter_path.hpp"
#include "filetypes/file_type_matcher.hpp"
#include "platform/error.hpp"

namespace brisq {
namespace {

class AcceptAll final : public Filter {
 public:
  bool accept(std::string_view) const override { return true; }
};

class RejectHiddenPaths final : public Filter {
 public:
  bool accept(std::string_view path) const override { return !is_hidden_path(path); }
};

// Visible paths whose file name is of a built-in file type.
class RipgrepDefaultFilter final : public Filter {
 public:
  explicit RipgrepDefaultFilter(filetypes::FileTypeMatcher matcher)
      : matcher_(std::move(matcher)) {}

  bool accept(std::string_view path) const override {
    auto name = visible_file_name(path);
    return name && matcher_.match_file_type(*name);
  }

 private:
  filetypes::FileTypeMatcher matcher_;
};

// Every defined default type is selected, so the matcher accepts a name of any built-in type. The
// table is built in, so a failed build stops the process instead of returning an error.
filetypes::FileTypeMatcher every_default_type() {
  filetypes::FileTypeMatcherBuilder builder;
  builder.add_default_types();
  for (const std::string& name : builder.defined_names()) builder.select_type(name);
  auto matcher = filetypes::build_file_type_matcher(builder);
  if (!matcher)
    platform::fatal("building the default file types failed: " + matcher.error().debug());
  return std::move(*matcher);
}

}  // namespace

// The index found is cast to the enum, which relies on filter_kind_names listing the names in
// FilterKind order.
std::optional<FilterKind> parse_filter_kind(std::string_view text) {
  for (std::size_t i = 0; i < filter_kind_names.size(); ++i) {
    if (filter_kind_names[i] == text) return static_cast<FilterKind>(i);
  }
  return std::nullopt;
}

std::string_view filter_kind_name(FilterKind kind) {
  return filter_kind_names[static_cast<std::size_t>(kind)];
}

std::unique_ptr<Filter> make_filter(FilterKind kind) {
  switch (kind) {
    case FilterKind::no_filter:
      return std::make_unique<AcceptAll>();
    case FilterKind::hidden_file_filter:
      return std::make_unique<RejectHiddenPaths>();
    case FilterKind::ripgrep_default_filter:
      return std::make_unique<RipgrepDefaultFilter>(every_default_type());
  }
  // Reached only when kind holds a value outside the enumerators, such as an integer cast to
  // FilterKind.
  platform::fatal("unknown filter kind");
}

}  // namespace brisq
