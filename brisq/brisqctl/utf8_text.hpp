#pragma once

#include <string>
#include <string_view>

namespace brisqctl {

// The bytes as UTF-8 text, each invalid sequence replaced by U+FFFD; how a path that
// is not text is shown in messages and in the result line.
std::string utf8_lossy(std::string_view bytes);

}  // namespace brisqctl
