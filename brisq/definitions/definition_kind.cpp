/*
 * Converts between definition kinds and the capture names that definition queries use, through one
 * table indexed by the kind's value.
 */
#include "brisq/definitions/definition_kind.hpp"

namespace brisq {
namespace {

// The order must match DefinitionKind, since a kind's numeric value indexes this array.
constexpr std::string_view kCaptureNames[kDefinitionKindCount] = {
    "annotation", "class",    "constant",  "constructor", "delegate", "enum",   "enum_member",
    "field",      "function", "interface", "macro",       "method",   "module", "namespace",
    "property",   "record",   "struct",    "trait",       "type",     "union",  "variable",
};

}  // namespace

std::optional<DefinitionKind> kind_for_capture_name(std::string_view name) {
  for (unsigned i = 0; i < kDefinitionKindCount; ++i) {
    if (kCaptureNames[i] == name) return static_cast<DefinitionKind>(i);
  }
  return std::nullopt;
}

std::string_view capture_name(DefinitionKind kind) {
  return kCaptureNames[static_cast<unsigned>(kind)];
}

}  // namespace brisq
