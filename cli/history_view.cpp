/*
 * Builds two forms of a history already read: one JSON object for scripts, and a Summary per entry
 * for the text lines. ToJson leaves each entry to the history's own writer and adds the skipped
 * lines itself. Summarize copies an entry's values, and makes its serial printable on the way.
 */
#include "history_view.h"

#include <cstdio>

#include "json_codec.h"

namespace lumo::cli {

namespace {

namespace h = lumo::history;

// Only the value is escaped; the key goes out as it is, so it must need no escaping.
void AppendMember(std::string& out, const char* key, const std::string& value) {
    out += '"';
    out += key;
    out += "\":";
    json::AppendString(out, value, json::NonAscii::Latin1Escape);
}

// Null is caught here because no std::string can be built from it; the empty string tells the
// front end to word the enum itself.
std::string NewerId(const h::Entry& e, const char* member) {
    const char* id = e.IdOf(member, nullptr);
    return id != nullptr ? id : std::string();
}

} // namespace

std::string ToJson(const h::ReadResult& result) {
    std::string out = "{\"entries\":[";
    for (size_t i = 0; i < result.entries.size(); ++i) {
        out += i == 0 ? "" : ",";
        out += h::ToJsonObject(result.entries[i]);
    }
    out += "],\"skipped\":[";
    for (size_t i = 0; i < result.skipped.size(); ++i) {
        const h::Skipped& s = result.skipped[i];
        out += i == 0 ? "{" : ",{";
        AppendMember(out, "file", s.file);
        out += ",\"line\":" + std::to_string(s.line) + ',';
        AppendMember(out, "why", s.why);
        out += ',';
        AppendMember(out, "detail", s.detail);
        out += '}';
    }
    out += "]}";
    return out;
}

std::string PrintableSerial(const std::string& serial) {
    std::string out;
    for (const char c : serial) {
        const auto byte = static_cast<unsigned char>(c);
        // The backslash is escaped too, so an escape in the result always stands for a byte: a
        // typed \x07 becomes \x5cx07, the byte 7 becomes \x07.
        if (byte >= 0x20 && byte < 0x7F && byte != '\\') {
            out += c;
        } else {
            // Backslash, x, two digits and the closing zero.
            char escaped[5];
            std::snprintf(escaped, sizeof escaped, "\\x%02x", static_cast<unsigned>(byte));
            out += escaped;
        }
    }
    return out;
}

Summary Summarize(const h::Entry& e) {
    Summary s;
    s.time = e.time;
    s.program = e.IdOf("program", h::Id(e.program));
    s.kind = e.kind;
    s.newer_kind = NewerId(e, "kind");
    s.newer_outcome = NewerId(e, "outcome");
    s.serial = PrintableSerial(e.serial);
    s.before = e.before ? e.before->bundle : std::string();
    s.after = e.after ? e.after->bundle : std::string();
    s.outcome = e.outcome;
    s.step = e.step;
    s.reason = e.reason;
    s.detail = e.detail;
    s.status = e.status;
    s.milliseconds = e.milliseconds;
    return s;
}

} // namespace lumo::cli
