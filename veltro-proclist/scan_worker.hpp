#pragma once

#include <napi.h>

#include <cstdint>
#include <vector>

#include "veltro-proclist/process_record.hpp"

namespace veltro_proclist {

// One call of veltro_proclist_scan_async: scans on a worker-pool thread, then settles its
// Promise on the JavaScript thread. The base class deletes it after settling.
class ScanWorker : public Napi::AsyncWorker {
 public:
  ScanWorker(Napi::Env env, std::vector<uint32_t> roots);

  Napi::Promise promise() const { return deferred.Promise(); }

 protected:
  void Execute() override;
  void OnOK() override;
  void OnError(const Napi::Error& error) override;

 private:
  std::vector<uint32_t> pids;
  Napi::Promise::Deferred deferred;
  std::vector<ProcessRecord> results;
};

}  // namespace veltro_proclist
