// Playing back a recorded session: the recording's lines read once, then
// each request matched against the next exchange and answered from it.
#include "replay.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace sim {
namespace {

// The header's first two words are compared with these as text, so a version written "01" is
// refused just like "2".
constexpr char kFormatName[] = "lumo-update-recording";
constexpr char kFormatVersion[] = "1";

// Cuts at the last separator of either kind, so "/tmp/a.rec" and "C:\tmp\a.rec" both give "a.rec";
// a path without one is returned whole.
std::string file_name_of(const std::string& path) {
    const size_t slash = path.find_last_of("/\\");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The recording's escape of a value: each byte of a space, '%', a control
// or a non-ASCII character as %XX.
std::string escaped(const std::string& text) {
    std::string out;
    for (const char c : text) {
        // Where char is signed, a byte such as 0xC3 would widen to ffffffc3 when formatted, and
        // the four-byte buffer would cut that to "%ff".
        const auto byte = static_cast<unsigned char>(c);
        // Spaces must go because parse_line splits a line at whitespace, and '%' because it starts
        // an escape. "a b%" becomes "a%20b%25".
        if (byte <= 0x20 || byte >= 0x7F || byte == '%') {
            char code[4];
            // The digits are lowercase, and differs compares escaped text with escaped text, so a
            // recorded path matches only if it uses the same case.
            std::snprintf(code, sizeof code, "%%%02x", byte);
            out += code;
        } else {
            out += c;
        }
    }
    return out;
}

// Gives the digit's value from 0 to 15, or -1 for any other character, which callers test before
// doing arithmetic with it.
int hex_digit(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

// Reverses escaped, taking hex digits of either case. On failure out keeps the part decoded so
// far, so a caller must not use it then.
bool unescaped(const std::string& text, std::string& out) {
    out.clear();
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out += text[i];
            continue;
        }
        // Both digits must lie inside the text: in "%20" the index i + 2 is 2, below the size 3,
        // while "%2" fails before text[i + 2] is read.
        if (i + 2 >= text.size() || hex_digit(text[i + 1]) < 0 || hex_digit(text[i + 2]) < 0) {
            return false;
        }
        out += static_cast<char>(hex_digit(text[i + 1]) * 16 + hex_digit(text[i + 2]));
        i += 2;
    }
    return true;
}

// Two digits make one byte, high half first: "0aff" gives 0x0A, 0xFF. Empty text succeeds with no
// bytes; an odd length fails before out is touched.
bool from_hex(const std::string& text, std::vector<uint8_t>& out) {
    if (text.size() % 2 != 0) {
        return false;
    }
    out.clear();
    for (size_t i = 0; i < text.size(); i += 2) {
        const int high = hex_digit(text[i]);
        const int low = hex_digit(text[i + 1]);
        if (high < 0 || low < 0) {
            return false;
        }
        out.push_back(static_cast<uint8_t>(high * 16 + low));
    }
    return true;
}

bool parse_number(const std::string& text, int base, unsigned long long& out) {
    // With no digits strtoull leaves end at the start, which for empty text is also its end, so
    // the comparison below would accept it as 0.
    if (text.empty()) {
        return false;
    }
    char* end = nullptr;
    out = std::strtoull(text.c_str(), &end, base);
    // The number must take up the whole text: for "12x" end stops at the x and the text is
    // refused.
    return end == text.c_str() + text.size();
}

// "12.345" milliseconds as microseconds.
bool parse_milliseconds(const std::string& text, uint64_t& us) {
    const size_t dot = text.find('.');
    unsigned long long whole = 0;
    unsigned long long fraction = 0;
    // Exactly three digits must follow the dot, because the fraction is added as microseconds
    // unscaled: "12.345" gives 12 * 1000 + 345 = 12345, while "12.5" would count 5 instead of 500
    // and is refused.
    if (dot == std::string::npos || text.size() - dot - 1 != 3 ||
        !parse_number(text.substr(0, dot), 10, whole) ||
        !parse_number(text.substr(dot + 1), 10, fraction)) {
        return false;
    }
    us = whole * 1000 + fraction;
    return true;
}

// Searches by call_name, the same function that said uses to write a call. FreeEnumeration is not
// in the list, which leaves that value free for parse_line to mark lines that are not exchanges.
bool call_of(const std::string& name, Call& out) {
    static const Call kCalls[] = {
        Call::Init,           Call::Exit,  Call::Enumerate,   Call::Open,       Call::Close,
        Call::SetNonblocking, Call::Write, Call::SendFeature, Call::GetFeature, Call::Port};
    for (const Call call : kCalls) {
        if (name == call_name(call)) {
            out = call;
            return true;
        }
    }
    return false;
}

// Writes lowercase digits without separators. The result is compared as text with the recorded
// data field, so the format must stay as it is.
std::string hex(const uint8_t* data, size_t size) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (size_t i = 0; i < size; ++i) {
        out += digits[data[i] >> 4];
        out += digits[data[i] & 0xF];
    }
    return out;
}

// Pads with zeros to at least the given digits: 0x4d with 4 gives "004d". A wider value is not
// cut.
std::string hex_number(unsigned value, int digits) {
    char text[16];
    std::snprintf(text, sizeof text, "%0*x", digits, value);
    return text;
}

using Fields = std::vector<std::pair<std::string, std::string>>;

// What the tool asked, as the recording writes the asking part of its line;
// an output report as its checksum where the recording has one, or where
// nothing was recorded to compare it with: it may carry an image's bytes,
// which no message repeats.
Fields asked(const ReplayRequest& r, bool as_image_report) {
    // Handle 0 is written as "none"; answer turns a recorded "none" back into 0 when an open is
    // played.
    const std::string handle = r.handle == 0 ? "none" : std::to_string(r.handle);
    const std::string length = std::to_string(r.length);
    switch (r.call) {
    case Call::Enumerate:
        return {{"vid", hex_number(r.vendor_id, 4)}, {"pid", hex_number(r.product_id, 4)}};
    case Call::Open:
    case Call::Port:
        return {{"path", escaped(r.path)}};
    case Call::SetNonblocking:
        return {{"handle", handle}, {"value", std::to_string(r.value)}};
    case Call::Close:
        return {{"handle", handle}};
    case Call::SendFeature:
        return {{"handle", handle}, {"length", length}, {"data", hex(r.data, r.length)}};
    case Call::GetFeature:
        return {{"handle", handle}, {"id", hex_number(r.report_id, 2)}, {"length", length}};
    case Call::Write:
        // The checksum leaves out the first byte, which in hidapi is the report ID. The length
        // test keeps r.length - 1 from wrapping around; an empty write takes the data form below.
        if (as_image_report && r.length > 0) {
            return {{"handle", handle},
                    {"length", length},
                    {"report_crc", hex_number(flash_checksum(r.data + 1, r.length - 1), 8)}};
        }
        return {{"handle", handle}, {"length", length}, {"data", hex(r.data, r.length)}};
    // The remaining calls carry no arguments to compare, so for them the call itself is all that
    // has to match.
    default:
        return {};
    }
}

std::string said(Call call, const Fields& fields) {
    std::string text = call_name(call);
    for (const auto& [key, value] : fields) {
        text += " " + key + "=" + value;
    }
    return text;
}

// Fills an entry from its key=value fields. Keys not named here are passed over and missing ones
// leave the entry's defaults; a broken escape or number fails the whole entry.
bool parse_entry(const Fields& fields, RecordedEntry& e) {
    unsigned long long n = 0;
    for (const auto& [key, value] : fields) {
        std::string text;
        if (!unescaped(value, text)) {
            return false;
        }
        if (key == "path") {
            e.path = text;
        } else if (key == "serial") {
            e.serial = text;
        } else if (key == "manufacturer") {
            e.manufacturer = text;
        } else if (key == "product") {
            e.product = text;
        } else if (key == "interface" || key == "bus") {
            // The sign is taken off before parsing and put back afterwards, so "-1" is read as 1
            // and stored as -1.
            const bool negative = !value.empty() && value[0] == '-';
            if (!parse_number(negative ? value.substr(1) : value, 10, n)) {
                return false;
            }
            (key == "bus" ? e.bus : e.interface) = static_cast<int>(negative ? -n : n);
        } else if (key == "vid" || key == "pid" || key == "release" || key == "usage_page" ||
                   key == "usage") {
            // These are hexadecimal and must fit the 16-bit fields: "ffff" passes, "10000" is
            // refused instead of losing its top digit in the cast.
            if (!parse_number(value, 16, n) || n > 0xFFFF) {
                return false;
            }
            const auto v = static_cast<uint16_t>(n);
            (key == "vid"       ? e.vendor_id
             : key == "pid"     ? e.product_id
             : key == "release" ? e.release
             : key == "usage"   ? e.usage
                                : e.usage_page) = v;
        }
    }
    return true;
}

} // namespace

// Returns the first field with this key, or null if there is none. The pointer leads into fields
// and lasts only as long as that vector is unchanged.
const std::string* Replay::Exchange::field(const std::string& key) const {
    for (const auto& [k, v] : fields) {
        if (k == key) {
            return &v;
        }
    }
    return nullptr;
}

// Splits a line of the form "number began took call key=value ...". The start time must be well
// formed but is not kept; the duration goes into took_us for the answer.
bool Replay::parse_line(const std::string& text, size_t line, Exchange& out, std::string& error) {
    std::istringstream words(text);
    std::string number, began, took, call;
    // On a short line the missing words stay empty, and the number parsers refuse empty text, so
    // such a line ends in the error below.
    words >> number >> began >> took >> call;
    unsigned long long n = 0;
    uint64_t began_us = 0;
    if (!parse_number(number, 10, n) || !parse_milliseconds(began, began_us) ||
        !parse_milliseconds(took, out.took_us)) {
        error = "line " + std::to_string(line) + " is not an exchange: " + text;
        return false;
    }
    out.number = static_cast<long>(n);
    out.line = line;
    out.text = text;
    out.fields.clear();
    for (std::string word; words >> word;) {
        // Splits at the first '=', so a value may contain more of them. A word without one, such
        // as "other", becomes a key with an empty value.
        const size_t eq = word.find('=');
        out.fields.emplace_back(word.substr(0, eq),
                                eq == std::string::npos ? "" : word.substr(eq + 1));
    }
    if (call == "entry" || call == "end") {
        out.call = Call::FreeEnumeration; // not an exchange of its own; told apart by the caller
        // The marker goes in front under an empty key, where load reads it as fields.front(); the
        // line's own fields then start at index 1.
        out.fields.insert(out.fields.begin(), {"", call});
        return true;
    }
    if (!call_of(call, out.call)) {
        error = "line " + std::to_string(line) + " has a call this reader does not know: " + call;
        return false;
    }
    // The bytes are decoded once here for answering a GetFeature, while the hex text stays in
    // fields for differs to compare.
    if (const std::string* data = out.field("data");
        data != nullptr && !from_hex(*data, out.data)) {
        error = "line " + std::to_string(line) + " has data that is not hex";
        return false;
    }
    return true;
}

// Reads the whole recording before anything is played and stops at the first line it cannot use. A
// file that cannot be opened leaves out untouched; a later failure leaves it partly filled.
bool Replay::load(const std::string& path, Replay& out, std::string& error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = "replay: cannot read the recording " + path;
        return false;
    }
    out = Replay{};
    out.name_ = file_name_of(path);
    std::string header;
    std::getline(in, header);
    std::istringstream head(header);
    std::string format, version;
    head >> format >> version;
    if (format != kFormatName || version != kFormatVersion) {
        error = "replay: " + out.name_ + " is not a recording of version " + kFormatVersion +
                " (its first line: " + header.substr(0, 80) + ")";
        return false;
    }
    size_t line = 1;
    for (std::string text; std::getline(in, text);) {
        ++line;
        Exchange e;
        if (!parse_line(text, line, e, error)) {
            error = "replay: " + out.name_ + ": " + error;
            return false;
        }
        const std::string kind = e.call == Call::FreeEnumeration ? e.fields.front().second : "";
        if (kind == "end") {
            break;
        }
        if (kind == "entry") {
            // An entry belongs to the exchange read just before it, which must be an Enumerate
            // with the same number. This also keeps back() from being called on an empty list.
            if (out.exchanges_.empty() || out.exchanges_.back().call != Call::Enumerate ||
                out.exchanges_.back().number != e.number) {
                error = "replay: " + out.name_ + ": line " + std::to_string(line) +
                        " lists an entry outside a listing";
                return false;
            }
            RecordedEntry entry;
            // The word "other" counts only directly after the marker, at index 1.
            entry.other = e.fields.size() > 1 && e.fields[1].first == "other";
            if (!parse_entry(Fields(e.fields.begin() + 1, e.fields.end()), entry)) {
                error = "replay: " + out.name_ + ": line " + std::to_string(line) +
                        " has an entry it cannot read";
                return false;
            }
            out.exchanges_.back().entries.push_back(entry);
            continue;
        }
        // Numbers must run 1, 2, 3 without gaps, so exchanges_[i] holds number i + 1. The messages
        // in answer and left_over rely on this when they derive exchange numbers from next_.
        if (e.number != static_cast<long>(out.exchanges_.size()) + 1) {
            error = "replay: " + out.name_ + ": line " + std::to_string(line) + " is exchange " +
                    std::to_string(e.number) + ", not " + std::to_string(out.exchanges_.size() + 1);
            return false;
        }
        out.exchanges_.push_back(std::move(e));
    }
    return true;
}

// Returns an empty string on a match, otherwise a message naming the first difference. Whether the
// recording has a report_crc decides how a write is put into words, so both sides use the same
// form.
std::string Replay::differs(const Exchange& recorded, const ReplayRequest& request) const {
    const Fields tool = asked(request, recorded.field("report_crc") != nullptr);
    const std::string exchange =
        "replay of " + name_ + ": exchange " + std::to_string(recorded.number) + " (line " +
        std::to_string(recorded.line) + "): the tool asked \"" + said(request.call, tool) +
        "\", the recording holds \"" + recorded.text + "\"";
    if (recorded.call != request.call) {
        return exchange + " (another call)";
    }
    // Goes through the request's fields and not the recording's, so what the recording holds
    // beyond the question, such as result or port, is no mismatch.
    for (const auto& [key, value] : tool) {
        const std::string* held = recorded.field(key);
        if (held == nullptr || *held != value) {
            return exchange + " (" + key + " differs)";
        }
    }
    return "";
}

// Requests must come in the recorded order; nothing is skipped or searched for. Once one differs,
// astray_ stays set and later calls fail with an empty mismatch, so the difference is reported
// once.
bool Replay::answer(const ReplayRequest& request, ReplayAnswer& answer, std::string& mismatch) {
    mismatch.clear();
    if (astray_) {
        return false;
    }
    if (next_ >= exchanges_.size()) {
        astray_ = true;
        // With no exchange to compare with, a write is described by its checksum, hence the true.
        mismatch = "replay of " + name_ + ": exchange " + std::to_string(next_ + 1) +
                   ": the tool asked \"" + said(request.call, asked(request, true)) +
                   "\", the recording ends after exchange " + std::to_string(next_);
        return false;
    }
    const Exchange& recorded = exchanges_[next_];
    mismatch = differs(recorded, request);
    if (!mismatch.empty()) {
        astray_ = true;
        return false;
    }
    // Moves on only after a match, so next_ is also the count of exchanges played.
    ++next_;
    answer = ReplayAnswer{};
    answer.took_us = recorded.took_us;
    answer.entries = recorded.entries;
    unsigned long long n = 0;
    // A missing or unreadable result leaves the default that ReplayAnswer starts with.
    if (const std::string* result = recorded.field("result"); result != nullptr) {
        const bool negative = !result->empty() && (*result)[0] == '-';
        if (parse_number(negative ? result->substr(1) : *result, 10, n)) {
            answer.result = negative ? -static_cast<int>(n) : static_cast<int>(n);
        }
    }
    // An open answers with its recorded handle; a missing one or "none" does not parse and gives
    // 0.
    if (recorded.call == Call::Open) {
        const std::string* handle = recorded.field("handle");
        answer.result = handle != nullptr && parse_number(*handle, 10, n) ? static_cast<int>(n) : 0;
    } else if (recorded.call == Call::Enumerate || recorded.call == Call::Close) {
        answer.result = 0;
    }
    // For other calls the recorded data is what the tool sent, so it is not handed back.
    if (recorded.call == Call::GetFeature) {
        answer.data = recorded.data;
    }
    // A broken escape may leave half a port name behind, so it is cleared to empty.
    if (const std::string* port = recorded.field("port");
        recorded.call == Call::Port && port != nullptr && !unescaped(*port, answer.port)) {
        answer.port.clear();
    }
    return true;
}

// Empty when everything was played, or when a mismatch was already reported. With 5 exchanges and
// next_ at 3 it says "after exchange 3", 2 more, and quotes exchanges_[3], which is number 4.
std::string Replay::left_over() const {
    if (astray_ || next_ >= exchanges_.size()) {
        return "";
    }
    return "replay of " + name_ + ": the tool shut hidapi down after exchange " +
           std::to_string(next_) + "; the recording holds " +
           std::to_string(exchanges_.size() - next_) + " more, from \"" + exchanges_[next_].text +
           "\" (line " + std::to_string(exchanges_[next_].line) + ")";
}

} // namespace sim
