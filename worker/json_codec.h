// The little JSON the tool writes and reads: one string writer for the
// history's lines and the command line's --json, and a strict reader for the
// lines the history wrote. Plain C++.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace lumo::json {

// What becomes of a byte outside ASCII.
enum class NonAscii {
    // \u00XX, its ISO 8859-1 character: any byte survives and the text stays
    // plain ASCII (the history, whose serials are bytes, not text).
    Latin1Escape,
    // As it is: the text is UTF-8 (the command line's --json).
    Utf8Kept,
};

// `bytes` as a JSON string, quotes included: '"' and '\' escaped, newline,
// tab and return as \n \t \r, every other control byte and DEL as \u00XX.
void AppendString(std::string& out, const std::string& bytes, NonAscii non_ascii);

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

} // namespace lumo::json
