#pragma once

#include "packages/sandbox-helper/native/sandbox/main/policy_file.hpp"
#include "packages/sandbox-helper/native/sandbox/util/json_reader.hpp"

namespace sandbox {

// Reads the `sandbox` value at the reader's position. The value is read whole first (its
// tag checked as it passes), then its fields are read from what was buffered; so a syntax
// error anywhere in it comes before a field error, and field errors point at its end.
platform::Result<SandboxPolicy> read_sandbox_policy(JsonReader& reader);

}  // namespace sandbox
