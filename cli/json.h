// The little JSON the listing writes: strings escaped, null for unknown.
#pragma once

#include <optional>
#include <string>

namespace lumo::cli {

// A JSON string literal of UTF-8 text, quotes included.
std::string JsonString(const std::string& text);
// JsonString, or null.
std::string JsonStringOrNull(const std::optional<std::string>& text);

} // namespace lumo::cli
