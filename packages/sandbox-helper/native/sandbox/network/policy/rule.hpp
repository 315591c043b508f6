#pragma once

#include <string>
#include <string_view>

#include "packages/sandbox-helper/native/sandbox/network/policy/ip_address.hpp"
#include "platform/error.hpp"

namespace sandbox {

// One rule of a deny or allow list. Rules name hosts only: a scheme, path or port written
// in a rule is dropped.
struct ParsedRule {
  enum class Kind : uint8_t {
    exact,     // a host name, compared whole
    wildcard,  // "*.suffix": the suffix itself and every name under it
    network,   // an IP network, tested against resolved addresses only
  };

  Kind kind = Kind::exact;
  // What a match reports: the normalised host pattern ("*." prefixes included, a name
  // beyond ASCII as its A-labels) for exact and wildcard rules; the trimmed, unwrapped
  // text as written for a network rule.
  std::string text;
  // The host name (exact) or the suffix without its "*." prefixes (wildcard).
  std::string host;
  IpNetwork network;  // network rules only
};

// Parses one rule text. The error is a RuleError: an Error whose text is
// "invalid pattern: {}" around one of "empty pattern", "empty domain pattern",
// "invalid wildcard pattern", "unsupported wildcard pattern", or, for a name beyond ASCII
// that has no A-label form, "`{rule}` is not a valid internationalized domain name".
//
// The steps, in order: trim white space; unwrap a link "[label](target)" to its label
// (whatever precedes the "[" stays, everything from the "]" on goes); trim again; a
// whole-text CIDR network is a network rule; otherwise cut a scheme ("...://"), a path
// (from the first "/") and a port or brackets, trim, drop trailing dots; a leading "*."
// (repeated or not) makes a wildcard, whose suffix is what follows the prefixes; the name
// (or suffix) is put in the form destinations are compared in (comparable_name:
// lower-cased, or IDNA A-labels beyond ASCII); then any other "*" or "?" is refused.
platform::Result<ParsedRule> parse_rule(std::string_view rule);

}  // namespace sandbox
