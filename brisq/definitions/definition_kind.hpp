#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace brisq {

// The kind of a definition, named by the capture of the query pattern that found it.
// Values follow the alphabetical order of the names; definitions.bin stores value + 1.
enum class DefinitionKind : uint8_t {
  kAnnotation,
  kClass,
  kConstant,
  kConstructor,
  kDelegate,
  kEnum,
  kEnumMember,
  kField,
  kFunction,
  kInterface,
  kMacro,
  kMethod,
  kModule,
  kNamespace,
  kProperty,
  kRecord,
  kStruct,
  kTrait,
  kType,
  kUnion,
  kVariable,
};
constexpr unsigned kDefinitionKindCount = 21;

// The kind a capture name stands for; none for a name that is not a kind.
std::optional<DefinitionKind> kind_for_capture_name(std::string_view name);

std::string_view capture_name(DefinitionKind kind);

}  // namespace brisq
