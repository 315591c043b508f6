#pragma once

#include <optional>
#include <span>
#include <string_view>

namespace brisqctl {

// Jaro similarity of two byte strings, from 0 (nothing alike) to 1 (equal).
double jaro_similarity(std::string_view a, std::string_view b);

// The candidate most like `name`, when one is close enough to suggest (similarity
// above 0.7); the later of equally close candidates wins.
std::optional<std::string_view> most_similar(std::string_view name,
                                             std::span<const std::string_view> candidates);

}  // namespace brisqctl
