// The veltro_proclist module: registration and its two JavaScript functions.
#include <napi.h>

#include <memory>
#include <utility>
#include <vector>

#include "veltro-proclist/pid_list.hpp"
#include "veltro-proclist/scan_worker.hpp"

namespace veltro_proclist {
namespace {

// Each step that fails leaves a JavaScript exception pending, and the caller gets that
// exception instead of the Promise. No scan may then run: its Promise could not be settled
// (with an exception pending, not even created), and settling it would crash the process.
Napi::Value ScanAsync(const Napi::CallbackInfo& info) {
  Napi::Env env = info.Env();
  std::vector<uint32_t> roots = ParsePidList(info);
  if (env.IsExceptionPending()) return Napi::Value();
  auto worker = std::make_unique<ScanWorker>(env, std::move(roots));
  Napi::Promise promise = worker->promise();
  if (env.IsExceptionPending()) return Napi::Value();
  worker->Queue();
  if (env.IsExceptionPending()) return Napi::Value();
  worker.release();  // queued: the base class deletes it once it has settled the Promise
  return promise;
}

Napi::Value SystemMemory(const Napi::CallbackInfo& info) {
  return info.Env().Null();
}

Napi::Object Init(Napi::Env env, Napi::Object exports) {
  exports.Set(Napi::String::New(env, "veltro_proclist_scan_async"),
              Napi::Function::New(env, ScanAsync));
  exports.Set(Napi::String::New(env, "veltro_proclist_system_memory"),
              Napi::Function::New(env, SystemMemory));
  return exports;
}

}  // namespace
}  // namespace veltro_proclist

// Defines the two exported entry points; the version one answers NAPI_VERSION (8).
NAPI_MODULE_INIT() {
  return veltro_proclist::Init(Napi::Env(env), Napi::Object(env, exports));
}
