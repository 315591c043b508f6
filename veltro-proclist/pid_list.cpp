/*
 * Turns the first JavaScript argument of a scan into its root ids. Elements are filtered through
 * PidFromNumber and gathered in a RootList, which drops repeats and stops at its cap.
 */
#include "veltro-proclist/pid_list.hpp"

#include <algorithm>

#include "platform/proc.hpp"
#include "veltro-proclist/root_list.hpp"

namespace veltro_proclist {
namespace {

// How many elements of the argument are looked at, whatever its length.
constexpr uint32_t kMaxElementsExamined = 1024;

}  // namespace

std::vector<uint32_t> ParsePidList(const Napi::CallbackInfo& info) {
  RootList roots;
  if (info.Length() >= 1 && info[0].IsArray()) {
    auto array = info[0].As<Napi::Array>();
    // Bounds the reads whatever the array's length: of 5,000 numbers only the first 1024 are
    // looked at.
    uint32_t examined = std::min(array.Length(), kMaxElementsExamined);
    for (uint32_t i = 0; i < examined && !roots.full(); ++i) {
      Napi::Value element = array.Get(i);
      // An empty handle marks a failed Get; non-numbers are skipped, never converted.
      if (element.IsEmpty() || element.Type() != napi_number) continue;
      if (auto id = PidFromNumber(element.As<Napi::Number>().DoubleValue())) roots.offer(*id);
    }
  }
  // When no id is found, including when there is no array at all, the calling process is scanned.
  return std::move(roots).take(platform::current_process_id());
}

}  // namespace veltro_proclist
