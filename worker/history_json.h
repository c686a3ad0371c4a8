// The little JSON the history needs: strings written so that any byte
// survives, and a strict reader for the lines the history wrote. Internal
// to the history.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace lumo::history::json {

// `bytes` as a JSON string, quotes included: printable ASCII as it is, '"'
// and '\' escaped, every other byte as \u00XX (its ISO 8859-1 character),
// so the line is plain ASCII whatever the bytes.
void AppendString(std::string& out, const std::string& bytes);

struct Value {
    enum class Type { Null, Bool, Number, String, Array, Object };
    Type type = Type::Null;
    bool boolean = false;
    std::string text; // a number's literal, a string's bytes
    std::vector<Value> items;
    std::vector<std::pair<std::string, Value>> members;

    // The member named `key`, or null.
    const Value* Find(const std::string& key) const;
};

// One JSON value filling all of `text`. False, with what is wrong in
// `error`, for anything else, and for what the history never writes: bytes
// outside ASCII, characters beyond \u00ff, nesting deeper than a few levels.
bool Parse(const std::string& text, Value& value, std::string& error);

} // namespace lumo::history::json
