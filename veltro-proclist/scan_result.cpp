/*
 * Converts collected records into the value a scan resolves with: one fixed-length array per
 * record, built on the JavaScript thread.
 */
#include "veltro-proclist/scan_result.hpp"

namespace veltro_proclist {
namespace {

// Each row is created with this length and filled at indexes 0 to 8.
constexpr uint32_t kRecordLength = 9;

Napi::Array TextArray(Napi::Env env, const std::vector<std::string>& texts) {
  auto array = Napi::Array::New(env, texts.size());
  for (uint32_t i = 0; i < texts.size(); ++i) array.Set(i, Napi::String::New(env, texts[i]));
  return array;
}

}  // namespace

Napi::Array BuildScanResult(Napi::Env env, const std::vector<ProcessRecord>& records) {
  auto result = Napi::Array::New(env);
  uint32_t index = 0;
  for (const ProcessRecord& record : records) {
    auto row = Napi::Array::New(env, kRecordLength);
    row.Set(0u, Napi::Number::New(env, record.pid));
    row.Set(1u, Napi::Number::New(env, record.ppid));
    row.Set(2u, Napi::String::New(env, record.name));
    row.Set(3u, Napi::String::New(env, record.text3));
    // These values pass through double, which is exact only up to 2^53.
    row.Set(4u, Napi::Number::New(env, static_cast<double>(record.cpuMs)));
    row.Set(5u, Napi::Number::New(env, static_cast<double>(record.memMiB)));
    row.Set(6u, TextArray(env, record.texts));
    row.Set(7u, Napi::String::New(env, record.text7));
    row.Set(8u, Napi::String::New(env, record.text8));
    // Rows are appended in record order, so the result keeps walk order.
    result.Set(index++, row);
  }
  return result;
}

}  // namespace veltro_proclist
