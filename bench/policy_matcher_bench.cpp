// Decisions per second of the proxy's policy matcher (the destination read, then decided) for
// 1, 100 and 10,000 deny rules, beside a plain scan of the same rules one by one. The rules
// are a third exact names, a third "*." suffixes and a third networks of several prefix
// lengths; the destinations mostly miss them all (every rule is looked at by the scan) and
// one in four hits one. Beside them, the compiled matcher with the missing destinations
// written beyond ASCII.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "packages/sandbox-helper/native/sandbox/network/policy/decision.hpp"
#include "packages/sandbox-helper/native/sandbox/network/policy/tests/linear_rule_scan.hpp"

namespace {

using sandbox::IpAddress;

struct Destination {
  std::string host;
  std::vector<IpAddress> addresses;
};

sandbox::PolicyMatcher policy(int rules) {
  sandbox::NetworkPolicy p;
  p.default_action = sandbox::DefaultAction::allow;
  for (int i = 0; i < rules; ++i) {
    auto n = static_cast<unsigned>(i);
    switch (i % 3) {
      case 0:
        p.deny.push_back("host" + std::to_string(i) + ".example.com");
        break;
      case 1:
        p.deny.push_back("*.zone" + std::to_string(i) + ".example.net");
        break;
      default: {
        const int prefixes[] = {8, 16, 24, 32};
        p.deny.push_back("10." + std::to_string(n / 65536 % 256) + "." +
                         std::to_string(n / 256 % 256) + "." + std::to_string(n % 256) + "/" +
                         std::to_string(prefixes[i / 3 % 4]));
      }
    }
  }
  return sandbox::build_policy_matcher(p).value();
}

// `beyond_ascii`: the destinations that miss are written beyond ASCII, so that each is
// converted to its IDNA A-label when read.
std::vector<Destination> destinations(int rules, bool beyond_ascii = false) {
  std::vector<Destination> out;
  for (int i = 0; i < 64; ++i) {
    Destination d;
    if (i % 8 == 0 && rules > 0) {
      int hit = i * 7 % rules;  // a hit on whichever rule that is
      d.host = hit % 3 == 1 ? "a.b.zone" + std::to_string(hit) + ".example.net"
                            : "host" + std::to_string(hit) + ".example.com";
    } else {
      d.host =
          (beyond_ascii ? "Www.D\u00efenst" : "Www.Service") + std::to_string(i) + ".Example.org";
    }
    // Every eighth destination also resolves into one of the networks.
    std::string v4 =
        i % 8 == 4 ? "10.0." + std::to_string(i) + ".1" : "192.0.2." + std::to_string(i);
    d.addresses = {*sandbox::parse_ip_address(v4),
                   *sandbox::parse_ip_address("2001:db8::" + std::to_string(i))};
    out.push_back(std::move(d));
  }
  return out;
}

// The same order of checks as decide_destination, with both lists scanned rule by rule.
sandbox::Action linear_decision(const sandbox::PolicyMatcher& m, const Destination& d) {
  if (sandbox::testing::linear_match(m.deny, d.host, d.addresses)) return sandbox::Action::deny;
  if (sandbox::testing::linear_match(m.allow, d.host, d.addresses)) return sandbox::Action::allow;
  if (m.allow_list_present || m.default_deny) return sandbox::Action::deny;
  return sandbox::Action::allow;
}

template <bool kCompiled, bool kBeyondAscii = false>
void decisions(benchmark::State& state) {
  int rules = static_cast<int>(state.range(0));
  sandbox::PolicyMatcher m = policy(rules);
  std::vector<Destination> ds = destinations(rules, kBeyondAscii);
  std::size_t denied = 0;
  for (auto _ : state) {
    for (const Destination& d : ds) {
      sandbox::Action action =
          kCompiled
              ? sandbox::decide_destination(m, sandbox::read_destination(d.host, 443), d.addresses)
                    .action
              : linear_decision(m, d);
      denied += action == sandbox::Action::deny;
    }
  }
  benchmark::DoNotOptimize(denied);
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * ds.size()));
}

void compiled(benchmark::State& state) {
  decisions<true>(state);
}
void linear_scan(benchmark::State& state) {
  decisions<false>(state);
}
void compiled_beyond_ascii(benchmark::State& state) {
  decisions<true, true>(state);
}

// Interleaved, so that both sides see the same load on a shared machine.
BENCHMARK(compiled)->Arg(1);
BENCHMARK(linear_scan)->Arg(1);
BENCHMARK(compiled)->Arg(100);
BENCHMARK(linear_scan)->Arg(100);
BENCHMARK(compiled)->Arg(10000);
BENCHMARK(linear_scan)->Arg(10000);
BENCHMARK(compiled_beyond_ascii)->Arg(100);

}  // namespace

BENCHMARK_MAIN();
