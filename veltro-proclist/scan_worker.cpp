/*
 * Runs one scan as a Node-API async worker. Execute collects records off the JavaScript thread.
 * Afterwards OnOK or OnError runs on the JavaScript thread and settles the Promise made at
 * construction.
 */
#include "veltro-proclist/scan_worker.hpp"

#include <exception>
#include <utility>

#include "veltro-proclist/collect_processes.hpp"
#include "veltro-proclist/scan_result.hpp"

namespace veltro_proclist {

ScanWorker::ScanWorker(Napi::Env env, std::vector<uint32_t> roots)
    : Napi::AsyncWorker(env), pids{std::move(roots)}, deferred{Napi::Promise::Deferred::New(env)} {}

void ScanWorker::Execute() {
  // Nothing may escape onto the worker-pool thread: the Promise would never settle.
  try {
    // Only plain members are touched here: no JavaScript values may be made on this thread.
    results = CollectProcesses(pids);
  } catch (const std::exception& e) {
    // Recording an error makes the base class call OnError instead of OnOK.
    SetError(e.what());
  } catch (...) {
    SetError("veltro_proclist_scan_async: unknown error");
  }
}

void ScanWorker::OnOK() {
  // Records become JavaScript values only here, where the environment may be used.
  deferred.Resolve(BuildScanResult(Env(), results));
}

void ScanWorker::OnError(const Napi::Error& error) {
  deferred.Reject(error.Value());
}

}  // namespace veltro_proclist
