// The launcher's policy file with 10,000 network rules: the typed read, the generic read
// and the compact text for the proxy process; nlohmann's parse of the same text beside them.
#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>
#include <string>

#include "packages/sandbox-helper/native/sandbox/main/policy_file.hpp"

namespace {

std::string policy_with_rules(int rules) {
  std::string text =
      "{\n  \"sandbox\": {\"type\": \"workspace_readwrite\", \"cwd\": \"/work\", "
      "\"networkAccess\": true},\n  \"networkPolicy\": {\n    \"version\": 1,\n"
      "    \"default\": \"deny\",\n    \"logging\": {\"decisionLogPath\": \"/tmp/d.jsonl\"},\n"
      "    \"allow\": [";
  for (int i = 0; i < rules; ++i) {
    // The comma goes before every entry except the first, so the array never ends with a trailing
    // comma.
    if (i > 0) text += ",";
    text += i % 4 == 3 ? "\n      \"10." + std::to_string(i % 256) + ".0.0/16\""
                       : "\n      \"*.host" + std::to_string(i) + ".example.com\"";
  }
  return text + "\n    ]\n  }\n}\n";
}

// The function-local static builds the 10,000-rule text once, on first use, and every benchmark
// shares it, so building it is never timed.
const std::string& policy() {
  static const std::string text = policy_with_rules(10000);
  return text;
}

void BM_ParsePolicyFile(benchmark::State& state) {
  for (auto _ : state) {
    auto file = sandbox::parse_policy_file(policy());
    // A failed parse reports the run as an error, so its timing is not shown as a valid figure.
    if (!file) state.SkipWithError(file.error().text().c_str());
    benchmark::DoNotOptimize(file);
  }
  // Bytes processed are the whole text once per iteration, which puts all three benchmarks in
  // comparable bytes-per-second terms.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * policy().size()));
}
BENCHMARK(BM_ParsePolicyFile)->Unit(benchmark::kMicrosecond);

// Everything the launcher does with the text before deciding the network mode.
void BM_ParseLookupSerialize(benchmark::State& state) {
  for (auto _ : state) {
    auto file = sandbox::parse_policy_file(policy());
    auto raw = sandbox::parse_raw_policy_value(policy());
    auto path = sandbox::lookup_decision_log_path(raw);
    // The typed result's network policy is moved into the serializer, so each iteration depends on
    // its own fresh parse above.
    auto text = sandbox::serialize_network_policy(std::move(*file->network_policy));
    benchmark::DoNotOptimize(path);
    benchmark::DoNotOptimize(text);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * policy().size()));
}
BENCHMARK(BM_ParseLookupSerialize)->Unit(benchmark::kMicrosecond);

void BM_NlohmannParse(benchmark::State& state) {
  // A generic parse of the exact same text, used as the reference point for the two reads above.
  for (auto _ : state) benchmark::DoNotOptimize(nlohmann::json::parse(policy()));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * policy().size()));
}
BENCHMARK(BM_NlohmannParse)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
