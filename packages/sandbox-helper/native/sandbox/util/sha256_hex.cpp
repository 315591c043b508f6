#include "packages/sandbox-helper/native/sandbox/util/sha256_hex.hpp"

// The block functions, not the one-shot SHA256(): that one goes through OpenSSL's provider
// machinery, whose tables, linked into the launcher, cost every start its page faults.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/sha.h>

#include "platform/error.hpp"

namespace sandbox {

std::string sha256_hex(std::string_view bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256_CTX context;
  if (SHA256_Init(&context) != 1 || SHA256_Update(&context, bytes.data(), bytes.size()) != 1 ||
      SHA256_Final(digest, &context) != 1) {
    platform::fatal("SHA-256 failed");
  }
  std::string out;
  out.reserve(2 * SHA256_DIGEST_LENGTH);
  for (unsigned char b : digest) {
    out += kHex[b >> 4];
    out += kHex[b & 0xF];
  }
  return out;
}

}  // namespace sandbox
