#pragma once

#include <napi.h>

#include <cstdint>
#include <vector>

namespace veltro_proclist {

// The roots named by the first argument: distinct ids from the first 1024 elements of an
// array, at most 64; the calling process when that gives none. A failing Node-API call
// skips the element and leaves its exception pending for the caller.
std::vector<uint32_t> ParsePidList(const Napi::CallbackInfo& info);

}  // namespace veltro_proclist
