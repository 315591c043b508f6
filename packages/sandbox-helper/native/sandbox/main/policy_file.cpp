/*
 * Parses policy file text into a PolicyFile, taking either an object keyed by field name or an
 * array by position, and hands the `sandbox` value to read_sandbox_policy. parse_policy_file peeks
 * at the first character to choose the form, and only after that form is fully read does it call
 * finish on the reader. Separately, parse_raw_policy_value reads the same text as a generic value,
 * so lookup_decision_log_path can walk it even where the typed parse keeps nothing.
 * SandboxPolicy's two accessors share the workspace helper, which reaches either workspace variant
 * through their common base.
 */
#include "packages/sandbox-helper/native/sandbox/main/policy_file.hpp"

#include <fmt/format.h>

#include "packages/sandbox-helper/native/sandbox/main/sandbox_policy_reader.hpp"
#include "packages/sandbox-helper/native/sandbox/util/json_reader.hpp"
#include "packages/sandbox-helper/native/sandbox/util/json_writer.hpp"

namespace sandbox {
namespace {

using platform::fail;
using platform::Result;
using platform::Status;

// Shared tail of the array form's length errors, giving e.g. "invalid length 0, expected struct
// PolicyFile with 3 elements".
constexpr std::string_view kExpectedLength = "expected struct PolicyFile with 3 elements";

Result<std::optional<JsonValue>> read_network_policy(JsonReader& reader) {
  JsonValue value = TRY(reader.read_value(JsonKeys::sorted));
  // A networkPolicy of null ends up the same as an absent one: nullopt.
  if (value.is_null()) return std::nullopt;
  return value;
}

Result<PolicyFile> read_object_form(JsonReader& reader) {
  TRY(reader.begin_object());
  std::optional<SandboxPolicy> sandbox;
  std::optional<JsonValue> network_policy;
  std::optional<bool> strict;
  bool network_policy_seen = false;  // null counts as seen
  while (auto key = TRY(reader.next_key())) {
    if (*key == "sandbox") {
      if (sandbox) return fail(reader.error("duplicate field `sandbox`"));
      sandbox = TRY(read_sandbox_policy(reader));
    } else if (*key == "networkPolicy") {
      // Checked through the flag, because network_policy stays empty after a null value and could
      // not show the key was already read.
      if (network_policy_seen) return fail(reader.error("duplicate field `networkPolicy`"));
      network_policy_seen = true;
      network_policy = TRY(read_network_policy(reader));
    } else if (*key == "networkPolicyStrict") {
      if (strict) return fail(reader.error("duplicate field `networkPolicyStrict`"));
      strict = TRY(reader.read_bool());
    } else {
      // The value of an unknown key is still read through, so the reader reaches the next key and
      // malformed JSON there still fails.
      TRY(reader.skip_value());
    }
  }
  if (!sandbox) return fail(reader.error("missing field `sandbox`"));
  // An absent networkPolicyStrict means true.
  return PolicyFile{std::move(*sandbox), std::move(network_policy), strict.value_or(true)};
}

Result<PolicyFile> read_array_form(JsonReader& reader) {
  TRY(reader.begin_array());
  // An empty array fails because the sandbox element has no default.
  if (!TRY(reader.next_element())) {
    return fail(reader.error(fmt::format("invalid length 0, {}", kExpectedLength)));
  }
  PolicyFile file{TRY(read_sandbox_policy(reader)), std::nullopt, true};
  // Each missing trailing element returns here with the defaults already set in file: no network
  // policy, strict true.
  if (!TRY(reader.next_element())) return file;
  file.network_policy = TRY(read_network_policy(reader));
  if (!TRY(reader.next_element())) return file;
  file.network_policy_strict = TRY(reader.read_bool());
  // A fourth element is refused.
  if (TRY(reader.next_element())) {
    return fail(reader.error(fmt::format("too many elements, {}", kExpectedLength)));
  }
  return file;
}

}  // namespace

namespace {

// Null for InsecureNone, the only variant without workspace fields.
const WorkspaceFields* workspace(const SandboxPolicy& policy) {
  if (auto* rw = std::get_if<WorkspaceReadwrite>(&policy.variant)) return rw;
  return std::get_if<WorkspaceReadonly>(&policy.variant);
}

}  // namespace

bool SandboxPolicy::network_allowed() const {
  auto* fields = workspace(*this);
  // No fields means InsecureNone, which always allows the network.
  return !fields || fields->network_access;
}

std::string SandboxPolicy::working_directory() const {
  auto* fields = workspace(*this);
  return fields ? fields->cwd : ".";
}

Result<PolicyFile> parse_policy_file(std::string_view text) {
  JsonReader reader(text);
  auto start = reader.peek();
  if (start != '{' && start != '[') return fail(reader.invalid_type("struct PolicyFile"));
  // Whichever form was chosen must succeed before finish runs on the reader.
  PolicyFile file = TRY(start == '{' ? read_object_form(reader) : read_array_form(reader));
  TRY(reader.finish());
  return file;
}

JsonValue parse_raw_policy_value(std::string_view text) {
  JsonReader reader(text);
  auto value = reader.read_value(JsonKeys::sorted);
  // Both a failed read and a failed finish give null rather than an error, so
  // lookup_decision_log_path then simply finds nothing.
  if (!value || !reader.finish()) return nullptr;
  return std::move(*value);
}

std::optional<std::string> lookup_decision_log_path(const JsonValue& raw) {
  const JsonValue* value = raw.find("networkPolicy");
  if (value) value = value->find("logging");
  if (value) value = value->find("decisionLogPath");
  // A missing key at any step leaves value null, and a path that is not a string also ends in
  // nullopt.
  if (!value || !value->as_string()) return std::nullopt;
  return *value->as_string();
}

DecisionLog open_session_decision_log(std::string_view session_id, std::string path) {
  return open_decision_log(std::filesystem::path(std::move(path)), std::string(session_id));
}

std::string serialize_network_policy(JsonValue network_policy) {
  return write_json(network_policy);
}

}  // namespace sandbox
