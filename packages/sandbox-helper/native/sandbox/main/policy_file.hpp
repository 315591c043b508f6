#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "packages/sandbox-helper/native/sandbox/logging/decision_log.hpp"
#include "packages/sandbox-helper/native/sandbox/util/json_value.hpp"
#include "platform/error.hpp"

// The policy file of a command run: the sandbox policy, the optional network filtering
// policy (handed on to the proxy process as it stands) and `networkPolicyStrict`.
//
// Object form:
//   {"sandbox": {"type": "workspace_readwrite", "cwd": "/work", "networkAccess": true},
//    "networkPolicy": {"version": 1, "allow": ["*.example.com"]},
//    "networkPolicyStrict": false}
// Array form, fields by position: [sandbox, networkPolicy, networkPolicyStrict], the last two
// optional. `sandbox` is tagged by "type": in object form any other keys are its fields;
// in array form the tag comes first and the fields follow in declaration order (all of
// them: the last position is required).
//
// Field rules: a text is any JSON string; booleans are true/false; lists are arrays of
// strings; path maps are objects of lists (a repeated key keeps its last list) or null;
// null is accepted only where a field is optional (networkPolicy, the path maps). Unknown
// keys are skipped, but their values must still be JSON. A repeated known key is an error.
//
// Errors read like "missing field `cwd` at line 3 column 1": the problem, then where the
// reader stood. Problems inside `sandbox` that are only known once all of it is read (a
// field of the wrong type, a repeated or missing field, a wrong length, a missing tag)
// point at the end of the `sandbox` value; all others at where they occur.
namespace sandbox {

enum class ReadBoundary { system, workspace };

using PathMap = std::map<std::string, std::vector<std::string>>;

struct InsecureNone {
  bool operator==(const InsecureNone&) const = default;
};

// The first six fields of both workspace variants, in declaration order.
struct WorkspaceFields {
  std::string cwd;
  ReadBoundary read_boundary = ReadBoundary::system;
  std::vector<std::string> hardcoded_read_paths;
  std::vector<std::string> additional_readwrite_paths;
  std::optional<PathMap> additional_readonly_paths;
  bool network_access = false;
  bool operator==(const WorkspaceFields&) const = default;
};

struct WorkspaceReadwrite : WorkspaceFields {
  bool disable_tmp_write = false;
  bool block_git_writes = false;
  std::optional<PathMap> ignore_mapping;
  bool operator==(const WorkspaceReadwrite&) const = default;
};

struct WorkspaceReadonly : WorkspaceFields {
  std::optional<PathMap> ignore_mapping;
  bool operator==(const WorkspaceReadonly&) const = default;
};

struct SandboxPolicy {
  std::variant<InsecureNone, WorkspaceReadwrite, WorkspaceReadonly> variant;

  // The command may use the network: InsecureNone, or networkAccess set.
  bool network_allowed() const;
  // The command's working directory: `cwd`, or "." for InsecureNone.
  std::string working_directory() const;
  bool operator==(const SandboxPolicy&) const = default;
};

struct PolicyFile {
  SandboxPolicy sandbox;
  std::optional<JsonValue> network_policy;  // any value but null; keys sorted
  bool network_policy_strict = true;
};

platform::Result<PolicyFile> parse_policy_file(std::string_view text);

// The whole document as a generic value (keys sorted, a repeated key keeping its last
// value); null when the text is not one JSON document.
JsonValue parse_raw_policy_value(std::string_view text);

// networkPolicy.logging.decisionLogPath when each step is an object and the path a string.
std::optional<std::string> lookup_decision_log_path(const JsonValue& raw);

DecisionLog open_session_decision_log(std::string_view session_id, std::string path);

// Compact JSON with object keys in ascending byte order: what the proxy process is given.
std::string serialize_network_policy(JsonValue network_policy);

}  // namespace sandbox
