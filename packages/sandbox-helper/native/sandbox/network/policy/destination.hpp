#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// A destination as the proxy holds it from the moment a road has parsed it (an authority,
// a Host field, a SOCKS5 address). It is read once, there: every later step takes its
// host from here, so the name the rules match is the name the record shows and the name
// the resolver is asked for.
namespace sandbox {

struct Destination {
  // The host as the client wrote it, after the road's own splitting: the record's digests,
  // the blocked page, error texts and, when it is ASCII, the forwarded Host field show it.
  std::string given;
  // The host as it is matched, recorded and looked up: Unicode white space trimmed at both
  // ends, a user part up to the last "@" dropped, brackets or a ":port" cut off (see
  // strip_brackets_or_port), white space trimmed again, trailing dots dropped, then in the
  // form rules are compared in (comparable_name): lower-cased when ASCII, IDNA A-labels
  // otherwise. "Example.COM." and " example.com.:443 " both give "example.com",
  // "BÜCHER.test" gives "xn--bcher-kva.test".
  std::string name;
  uint16_t port = 0;
  // False when a resolver could read the host as another name than `name`: a control
  // character anywhere, or left in `name` a backslash (an escape to the DNS resolver), a
  // bracket or white space; and for a host beyond ASCII that does not convert to A-labels
  // (then `name` is the host lower-cased). Such a destination is refused before any rule
  // and never looked up.
  bool can_be_looked_up = true;
};

Destination read_destination(std::string_view host, uint16_t port);

}  // namespace sandbox
