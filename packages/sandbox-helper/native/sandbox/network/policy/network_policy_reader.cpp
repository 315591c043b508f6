/*
 * Reads the proxy's policy JSON into a NetworkPolicy and validates it. read_struct handles both
 * the object form and the array form of the policy and of its logging block. It calls back with a
 * field index that follows kPolicyFields or kLoggingFields, so those arrays and the switch cases
 * must stay aligned. load_network_policy wraps read_network_policy, then checks the version, then
 * parses every deny rule and then every allow rule.
 */
#include "packages/sandbox-helper/native/sandbox/network/policy/network_policy_reader.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <limits>

#include "packages/sandbox-helper/native/sandbox/util/ascii.hpp"
#include "packages/sandbox-helper/native/sandbox/util/json_reader.hpp"
#include "packages/sandbox-helper/native/sandbox/util/json_writer.hpp"

namespace sandbox {
namespace {

using platform::fail;
using platform::Result;
using platform::Status;

constexpr std::array<std::string_view, 5> kPolicyFields = {"version", "default", "deny", "allow",
                                                           "logging"};
constexpr std::array<std::string_view, 2> kLoggingFields = {"decisionLogPath", "logFormat"};

Result<uint32_t> read_version(JsonReader& reader) {
  auto c = reader.peek();
  // Peeking first rejects a string, an array or any other non-number as an invalid type, without
  // consuming it.
  if (!c || (*c != '-' && !is_ascii_digit(*c))) return fail(reader.invalid_type("u32"));
  JsonValue number = TRY(reader.read_value());
  const auto& v = number.storage();
  // Only an unsigned integer that fits in 32 bits is kept. A fractional number is reported as a
  // wrong type; anything else, such as 4294967296, is reported as a wrong value.
  if (auto* u = std::get_if<uint64_t>(&v); u && *u <= std::numeric_limits<uint32_t>::max())
    return static_cast<uint32_t>(*u);
  std::string_view problem = std::holds_alternative<double>(v) ? "type" : "value";
  return fail(
      reader.error(fmt::format("invalid {}: {}, expected u32", problem, describe_json(number))));
}

// A unit variant: its name as a string, or an object of that one name whose value is null.
Result<std::string_view> read_unit_variant(JsonReader& reader,
                                           std::span<const std::string_view> names,
                                           std::string_view expected) {
  std::string name;
  auto c = reader.peek();
  if (c == '"') {
    name = TRY(reader.read_string());
  } else if (c == '{') {
    TRY(reader.begin_object());
    auto key = TRY(reader.next_key());
    if (!key) return fail(reader.error("invalid value: map, expected map with a single key"));
    name = std::move(*key);
    // The single value must be null; the peek checks this before read_value consumes it.
    if (reader.peek() != 'n') return fail(reader.invalid_type("unit variant"));
    TRY(reader.read_value());
    if (TRY(reader.next_key()))
      return fail(reader.error("invalid value: map, expected map with a single key"));
  } else {
    return fail(reader.invalid_type(expected));
  }
  for (std::string_view known : names)
    if (name == known) return known;
  // The message spells out at most two names, which is as many as either caller passes.
  std::string accepted = names.size() == 1 ? fmt::format("`{}`", names[0])
                                           : fmt::format("`{}` or `{}`", names[0], names[1]);
  return fail(
      reader.error(fmt::format("unknown variant `{}`, expected {}", json_escape(name), accepted)));
}

Result<std::vector<std::string>> read_rule_texts(JsonReader& reader) {
  if (reader.peek() != '[') return fail(reader.invalid_type("a sequence"));
  TRY(reader.begin_array());
  std::vector<std::string> out;
  while (TRY(reader.next_element())) out.push_back(TRY(reader.read_string()));
  return out;
}

// Reads an object or array form of a struct: field(index) reads the value of field index.
// An unknown key's value is skipped; a repeated key is an error.
template <class ReadField>
Status read_struct(JsonReader& reader, std::span<const std::string_view> fields,
                   std::string_view expected, ReadField&& field) {
  auto c = reader.peek();
  if (c == '{') {
    TRY(reader.begin_object());
    // seen is indexed like fields, so only known keys are checked for repeats; an unknown key may
    // appear any number of times.
    std::vector<bool> seen(fields.size());
    while (auto key = TRY(reader.next_key())) {
      auto known = std::find(fields.begin(), fields.end(), *key);
      if (known == fields.end()) {
        TRY(reader.skip_value());
        continue;
      }
      auto index = static_cast<std::size_t>(known - fields.begin());
      if (seen[index]) return fail(reader.error(fmt::format("duplicate field `{}`", *key)));
      seen[index] = true;
      TRY(field(index));
    }
    return {};
  }
  if (c == '[') {
    TRY(reader.begin_array());
    for (std::size_t index = 0; TRY(reader.next_element()); ++index) {
      // A sixth policy element, or a third logging element, has no field to read into.
      if (index == fields.size()) return fail(reader.error("trailing characters"));
      TRY(field(index));
    }
    return {};
  }
  return fail(reader.invalid_type(expected));
}

Result<LoggingConfig> read_logging(JsonReader& reader) {
  LoggingConfig out;
  TRY(read_struct(reader, kLoggingFields, "struct LoggingConfig", [&](std::size_t i) -> Status {
    if (i == 0) {
      if (reader.peek() == 'n') {
        TRY(reader.read_value());
        out.decision_log_path.reset();
      } else {
        out.decision_log_path = TRY(reader.read_string("path string"));
      }
    } else {
      constexpr std::array<std::string_view, 1> kFormats = {"jsonl"};
      // The format is read only to reject anything other than jsonl; its value is not stored.
      TRY(read_unit_variant(reader, kFormats, "enum LogFormat"));
    }
    return {};
  }));
  return out;
}

}  // namespace

Result<NetworkPolicy> read_network_policy(std::string_view text) {
  JsonReader reader(text);
  NetworkPolicy out;
  TRY(read_struct(reader, kPolicyFields, "struct NetworkPolicy", [&](std::size_t i) -> Status {
    switch (i) {
      case 0:
        out.version = TRY(read_version(reader));
        break;
      case 1: {
        constexpr std::array<std::string_view, 2> kActions = {"allow", "deny"};
        std::string_view action = TRY(read_unit_variant(reader, kActions, "enum DefaultAction"));
        // read_unit_variant returns only a member of kActions, so anything other than allow is
        // deny.
        out.default_action = action == "allow" ? DefaultAction::allow : DefaultAction::deny;
        break;
      }
      case 2:
        out.deny = TRY(read_rule_texts(reader));
        break;
      case 3:
        out.allow = TRY(read_rule_texts(reader));
        break;
      default:
        out.logging = TRY(read_logging(reader));
    }
    return {};
  }));
  // finish is called once the struct has been read, and any error it reports fails the whole
  // policy.
  TRY(reader.finish());
  return out;
}

Result<std::vector<ParsedRule>> validate_rule_list(std::string_view label,
                                                   std::span<const std::string> rules) {
  std::vector<ParsedRule> out;
  out.reserve(rules.size());
  for (const std::string& rule : rules) {
    auto parsed = parse_rule(rule);
    if (!parsed) return fail(fmt::format("{} invalid: {}", label, parsed.error().text()));
    out.push_back(std::move(*parsed));
  }
  return out;
}

Result<NetworkPolicy> load_network_policy(std::string_view text) {
  auto read = read_network_policy(text);
  if (!read) return fail(fmt::format("policy parse error ({})", read.error().text()));
  NetworkPolicy policy = std::move(*read);
  auto invalid = [](std::string_view message) {
    return fail(fmt::format("policy validation error ({})", message));
  };
  // The version is read as any u32 and only rejected here, so an unsupported version is a
  // validation error, not a parse error.
  if (policy.version != 1)
    return invalid(fmt::format("unsupported policy version {}", policy.version));
  // Deny is checked before allow, so when both lists hold a bad rule, the error names deny.
  for (auto [label, list] : {std::pair{"deny", &policy.deny}, std::pair{"allow", &policy.allow}}) {
    auto rules = validate_rule_list(label, *list);
    if (!rules) return invalid(rules.error().text());
    // Each list is rebuilt from the text that parse_rule reports, so later stages see that text
    // rather than the text in the JSON.
    list->clear();
    for (ParsedRule& rule : *rules) list->push_back(std::move(rule.text));
  }
  return policy;
}

}  // namespace sandbox
