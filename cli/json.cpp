/*
 * Writes the listing's JSON strings through the shared encoder, with UTF-8 kept instead of
 * escaped.
 */
#include "json.h"

#include "json_codec.h"

namespace lumo::cli {

std::string JsonString(const std::string& text) {
    std::string out;
    lumo::json::AppendString(out, text, lumo::json::NonAscii::Utf8Kept);
    return out;
}

std::string JsonStringOrNull(const std::optional<std::string>& text) {
    return text ? JsonString(*text) : "null";
}

} // namespace lumo::cli
