#pragma once

#include <cstddef>
#include <cstdint>

// One upload through an HTTP/2 CONNECT stream of the proxy at 127.0.0.1:proxy_port to
// 127.0.0.1:target_port: `bytes` sent once the 200 has come, until the target's one-byte
// answer arrives. Returns the seconds from the 200 to that answer (the CONNECT road's
// counterpart in proxy_load). Exits the program on any failure.
double h2_upload(uint16_t proxy_port, uint16_t target_port, size_t bytes);
