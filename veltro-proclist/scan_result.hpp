#pragma once

#include <napi.h>

#include <vector>

#include "veltro-proclist/process_record.hpp"

namespace veltro_proclist {

// The resolved value of a scan: one 9-element array per record, in order:
// [pid, ppid, name, "", cpuMs, memMiB, [], "", ""].
Napi::Array BuildScanResult(Napi::Env env, const std::vector<ProcessRecord>& records);

}  // namespace veltro_proclist
