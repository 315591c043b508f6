#include "platform/host_lookup.hpp"

#include <arpa/nameser.h>
#include <netdb.h>
#include <netinet/in.h>
#include <resolv.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <memory>

namespace platform {
namespace {

// Makes the DNS resolver ask for the name alone: no search list or default domain after it
// (resolv.conf's `search` and `domain`, LOCALDOMAIN, the host's own domain) and no
// HOSTALIASES entry in its place. glibc keeps these switches per thread, in _res, and no
// longer refreshes a _res whose options were changed; so each look-up starts from a fresh
// copy of the configuration glibc holds (reloaded when resolv.conf changes). Not res_init:
// its copy keeps the changed options, and glibc then refreshes it, search list and all.
Status ask_for_the_name_alone() {
  if (_res.options & RES_INIT) ::res_nclose(&_res);
  if (::res_ninit(&_res) != 0) return fail_last_os();
  _res.options &= ~static_cast<unsigned long>(RES_DNSRCH | RES_DEFNAMES);
  _res.options |= RES_NOALIASES;
  return {};
}

}  // namespace

Result<std::vector<HostAddress>> lookup_host(const std::string& host, uint16_t port) {
  if (auto ready = ask_for_the_name_alone(); !ready)
    return fail("failed to lookup address information: " + ready.error().text());
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  std::string service = std::to_string(port);
  int code = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &found);
  if (code != 0) {
    std::string detail = code == EAI_SYSTEM ? os_error_text(errno) : ::gai_strerror(code);
    return fail("failed to lookup address information: " + detail);
  }
  std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> owned(found, &::freeaddrinfo);
  std::vector<HostAddress> out;
  for (const addrinfo* ai = found; ai != nullptr; ai = ai->ai_next) {
    HostAddress address;
    if (ai->ai_family == AF_INET) {
      const auto* in = reinterpret_cast<const sockaddr_in*>(ai->ai_addr);
      std::memcpy(address.bytes.data(), &in->sin_addr, 4);
    } else if (ai->ai_family == AF_INET6) {
      const auto* in6 = reinterpret_cast<const sockaddr_in6*>(ai->ai_addr);
      address.v6 = true;
      std::memcpy(address.bytes.data(), &in6->sin6_addr, 16);
    } else {
      continue;
    }
    out.push_back(address);
  }
  return out;
}

}  // namespace platform
