#include "brisq/index_files/disk_index_metadata.hpp"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

namespace brisq {
namespace {

// A non-negative JSON integer ("-0" included, as a signed zero parses).
std::optional<uint64_t> unsigned_value(const nlohmann::json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end()) return std::nullopt;
  if (it->is_number_unsigned()) return it->get<uint64_t>();
  if (it->is_number_integer() && it->get<int64_t>() >= 0) return it->get<uint64_t>();
  return std::nullopt;
}

}  // namespace

std::string encode_metadata_json(const IndexMetadata& metadata) {
  return fmt::format(R"({{"version":{},"git_revision":{}}})", metadata.version,
                     metadata.git_revision);
}

std::optional<IndexMetadata> parse_metadata_json(std::string_view text) {
  // The parser would skip a byte-order mark; the file must be bare JSON.
  if (text.starts_with("\xEF\xBB\xBF")) return std::nullopt;
  // The parser takes a NUL byte for the end of its input and would ignore what follows.
  if (text.find('\0') != std::string_view::npos) return std::nullopt;
  // No exceptions: a parse error gives a discarded value. Fractions, exponents and
  // integers past u64 parse as floats, which are rejected below.
  auto json = nlohmann::json::parse(text, nullptr, false);
  if (json.is_discarded() || !json.is_object()) return std::nullopt;
  auto version = unsigned_value(json, "version");
  auto revision = unsigned_value(json, "git_revision");
  if (!version || !revision || *version > 0xFFFFFFFF) return std::nullopt;
  return IndexMetadata{static_cast<uint32_t>(*version), *revision};
}

}  // namespace brisq
