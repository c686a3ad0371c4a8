#include "history_line.h"

#include <zlib.h>

#include <chrono>
#include <cstdio>
#include <utility>

#include "json_codec.h"

#ifndef LUMO_TOOL_VERSION
#error "LUMO_TOOL_VERSION comes from worker/CMakeLists.txt"
#endif

namespace lumo::history {

namespace {

constexpr int kFormat = 1;
constexpr char kCheckKey[] = ",\"crc\":\"";
constexpr size_t kCheckKeySize = sizeof kCheckKey - 1;
constexpr size_t kCheckDigits = 8;
// ,"crc":"xxxxxxxx"}
constexpr size_t kCheckSuffixSize = kCheckKeySize + kCheckDigits + 2;

// ---- the ids, one table per enum for both directions ---------------------------

template <typename E> struct IdRow {
    E value;
    const char* id;
};

constexpr IdRow<Program> kProgramIds[] = {
    {Program::Window, "lumo-update"},
    {Program::CommandLine, "lumo-update-cli"},
};
constexpr IdRow<Platform> kPlatformIds[] = {
    {Platform::Linux, "linux"},
    {Platform::Windows, "windows"},
};
constexpr IdRow<Kind> kKindIds[] = {
    {Kind::Search, "search"},
    {Kind::Update, "update"},
};
constexpr IdRow<Decision> kDecisionIds[] = {
    {Decision::Nothing, "nothing"},
    {Decision::Application, "application"},
    {Decision::Full, "full"},
};
constexpr IdRow<Outcome> kOutcomeIds[] = {
    {Outcome::Finished, "finished"},
    {Outcome::Failed, "failed"},
    {Outcome::Interrupted, "interrupted"},
    {Outcome::Refused, "refused"},
    {Outcome::Found, "found"},
    {Outcome::NotFound, "not-found"},
};

template <typename E, size_t N> const char* IdIn(const IdRow<E> (&table)[N], E value) {
    for (const IdRow<E>& row : table) {
        if (row.value == value) {
            return row.id;
        }
    }
    return "";
}

template <typename E, size_t N>
bool ValueIn(const IdRow<E> (&table)[N], const std::string& id, E& value) {
    for (const IdRow<E>& row : table) {
        if (id == row.id) {
            value = row.value;
            return true;
        }
    }
    return false;
}

// ---- the check ------------------------------------------------------------------

std::uint32_t Crc32(const std::string& bytes) {
    const auto* data = reinterpret_cast<const Bytef*>(bytes.data());
    return static_cast<std::uint32_t>(crc32(0L, data, static_cast<uInt>(bytes.size())));
}

std::string Hex8(std::uint32_t value) {
    char text[9];
    std::snprintf(text, sizeof text, "%08x", static_cast<unsigned>(value));
    return text;
}

std::string SecondsText(std::uint64_t milliseconds) {
    char text[32];
    std::snprintf(text, sizeof text, "%llu.%03u",
                  static_cast<unsigned long long>(milliseconds / 1000),
                  static_cast<unsigned>(milliseconds % 1000));
    return text;
}

// ---- writing ----------------------------------------------------------------

void AppendMember(std::string& out, const char* key, const std::string& value) {
    out += '"';
    out += key;
    out += "\":";
    json::AppendString(out, value, json::NonAscii::Latin1Escape);
}

void AppendVersions(std::string& out, const char* key, const std::optional<Versions>& versions) {
    out += '"';
    out += key;
    out += "\":";
    if (!versions) {
        out += "null";
        return;
    }
    out += '{';
    AppendMember(out, "bootloader", versions->bootloader);
    out += ',';
    AppendMember(out, "application", versions->application);
    out += ',';
    AppendMember(out, "bundle", versions->bundle);
    out += '}';
}

// The entry as an object without its closing brace: what the check covers.
std::string Body(const Entry& e) {
    std::string out = "{\"v\":" + std::to_string(kFormat) + ',';
    AppendMember(out, "time", e.time);
    out += ',';
    AppendMember(out, "tool", e.tool_version);
    out += ',';
    AppendMember(out, "program", e.IdOf("program", Id(e.program)));
    out += ',';
    AppendMember(out, "platform", e.IdOf("platform", Id(e.platform)));
    out += ',';
    AppendMember(out, "kind", e.IdOf("kind", Id(e.kind)));
    out += ",\"adapter\":{";
    AppendMember(out, "path", e.path);
    out += ',';
    AppendMember(out, "serial", e.serial);
    out += ',';
    AppendVersions(out, "before", e.before);
    out += ',';
    AppendVersions(out, "after", e.after);
    out += "},";
    AppendMember(out, "update", e.IdOf("update", Id(e.decision)));
    out += ',';
    AppendMember(out, "status", e.status);
    out += ",\"images\":[";
    for (size_t i = 0; i < e.images.size(); ++i) {
        out += i == 0 ? "" : ",";
        json::AppendString(out, e.images[i], json::NonAscii::Latin1Escape);
    }
    out += "],";
    AppendMember(out, "outcome", e.IdOf("outcome", Id(e.outcome)));
    out += ',';
    AppendMember(out, "step", e.step);
    out += ',';
    AppendMember(out, "reason", e.reason);
    if (!e.detail.empty()) {
        out += ',';
        AppendMember(out, "detail", e.detail);
    }
    // Added as `detail` was: only where the port is known, so that every
    // other line stays as it was, byte for byte.
    if (!e.port.empty()) {
        out += ',';
        AppendMember(out, "port", e.port);
    }
    out += ",\"seconds\":" + SecondsText(e.milliseconds);
    return out;
}

// ---- reading ------------------------------------------------------------------

// Fills an entry from a line's object; the first thing wrong in `error`.
class EntryReader {
  public:
    explicit EntryReader(const json::Value& root) : root_(root) {}

    bool Read(Entry& e) {
        if (root_.type != json::Value::Type::Object) {
            return Fail("not an object");
        }
        const json::Value* format = Member(root_, "v", json::Value::Type::Number);
        if (format == nullptr) {
            return false;
        }
        if (format->text != std::to_string(kFormat)) {
            return Fail("format " + format->text + " is not " + std::to_string(kFormat));
        }
        return String(root_, "time", e.time) && String(root_, "tool", e.tool_version) &&
               Enum(root_, "program", e.program, e) && Enum(root_, "platform", e.platform, e) &&
               Enum(root_, "kind", e.kind, e) && Adapter(e) &&
               Enum(root_, "update", e.decision, e) && String(root_, "status", e.status) &&
               Images(e.images) && Enum(root_, "outcome", e.outcome, e) &&
               String(root_, "step", e.step) && String(root_, "reason", e.reason) &&
               OptionalString(root_, "detail", e.detail) && OptionalString(root_, "port", e.port) &&
               Seconds(e.milliseconds);
    }

    const std::string& error() const { return error_; }

  private:
    bool Fail(const std::string& what) {
        error_ = what;
        return false;
    }

    const json::Value* Member(const json::Value& object, const char* key, json::Value::Type type) {
        const json::Value* value = object.Find(key);
        if (value == nullptr) {
            Fail(std::string("no '") + key + "'");
            return nullptr;
        }
        if (value->type != type) {
            Fail(std::string("'") + key + "' is of the wrong type");
            return nullptr;
        }
        return value;
    }

    bool String(const json::Value& object, const char* key, std::string& out) {
        const json::Value* value = Member(object, key, json::Value::Type::String);
        if (value != nullptr) {
            out = value->text;
        }
        return value != nullptr;
    }

    // A member lines written before it was known lack: empty then.
    bool OptionalString(const json::Value& object, const char* key, std::string& out) {
        return object.Find(key) == nullptr || String(object, key, out);
    }

    // An id this tool does not know is a newer tool's: kept as it is, beside
    // the enum's default, so that readers show it (the line is no damage).
    template <typename E> bool Enum(const json::Value& object, const char* key, E& out, Entry& e) {
        std::string id;
        if (!String(object, key, id)) {
            return false;
        }
        if (!FromId(id, out)) {
            e.newer_ids.emplace_back(key, id);
        }
        return true;
    }

    bool Optional(const json::Value& adapter, const char* key, std::optional<Versions>& out) {
        const json::Value* value = adapter.Find(key);
        if (value == nullptr) {
            return Fail(std::string("no '") + key + "'");
        }
        if (value->type == json::Value::Type::Null) {
            out.reset();
            return true;
        }
        if (value->type != json::Value::Type::Object) {
            return Fail(std::string("'") + key + "' is of the wrong type");
        }
        Versions v;
        if (!String(*value, "bootloader", v.bootloader) ||
            !String(*value, "application", v.application) || !String(*value, "bundle", v.bundle)) {
            return false;
        }
        out = v;
        return true;
    }

    bool Adapter(Entry& e) {
        const json::Value* adapter = Member(root_, "adapter", json::Value::Type::Object);
        return adapter != nullptr && String(*adapter, "path", e.path) &&
               String(*adapter, "serial", e.serial) && Optional(*adapter, "before", e.before) &&
               Optional(*adapter, "after", e.after);
    }

    bool Images(std::vector<std::string>& images) {
        const json::Value* list = Member(root_, "images", json::Value::Type::Array);
        if (list == nullptr) {
            return false;
        }
        for (const json::Value& item : list->items) {
            if (item.type != json::Value::Type::String) {
                return Fail("an image that is not a name");
            }
            images.push_back(item.text);
        }
        return true;
    }

    // Seconds as the writer writes them: digits, a point, three digits.
    bool Seconds(std::uint64_t& milliseconds) {
        const json::Value* value = Member(root_, "seconds", json::Value::Type::Number);
        if (value == nullptr) {
            return false;
        }
        const std::string& text = value->text;
        const size_t point = text.find('.');
        if (point == std::string::npos || point == 0 || point > 12 || text.size() != point + 4 ||
            text.find('.', point + 1) != std::string::npos ||
            text.find_first_not_of("0123456789.") != std::string::npos) {
            return Fail("'seconds' is not seconds to the millisecond");
        }
        milliseconds =
            std::stoull(text.substr(0, point)) * 1000 + std::stoull(text.substr(point + 1));
        return true;
    }

    const json::Value& root_;
    std::string error_;
};

bool HasCheck(const std::string& line) {
    if (line.size() < kCheckSuffixSize + 1) {
        return false;
    }
    const size_t key = line.size() - kCheckSuffixSize;
    if (line.compare(key, kCheckKeySize, kCheckKey) != 0 ||
        line.compare(line.size() - 2, 2, "\"}")) {
        return false;
    }
    const std::string digits = line.substr(key + kCheckKeySize, kCheckDigits);
    return digits.find_first_not_of("0123456789abcdef") == std::string::npos;
}

bool CheckMatches(const std::string& line) {
    const size_t key = line.size() - kCheckSuffixSize;
    return line.compare(key + kCheckKeySize, kCheckDigits, Hex8(Crc32(line.substr(0, key)))) == 0;
}

} // namespace

const char* Id(Program program) {
    return IdIn(kProgramIds, program);
}
const char* Id(Platform platform) {
    return IdIn(kPlatformIds, platform);
}
const char* Id(Kind kind) {
    return IdIn(kKindIds, kind);
}
const char* Id(Decision decision) {
    return IdIn(kDecisionIds, decision);
}
const char* Id(Outcome outcome) {
    return IdIn(kOutcomeIds, outcome);
}
bool FromId(const std::string& id, Program& program) {
    return ValueIn(kProgramIds, id, program);
}
bool FromId(const std::string& id, Platform& platform) {
    return ValueIn(kPlatformIds, id, platform);
}
bool FromId(const std::string& id, Kind& kind) {
    return ValueIn(kKindIds, id, kind);
}
bool FromId(const std::string& id, Decision& decision) {
    return ValueIn(kDecisionIds, id, decision);
}
bool FromId(const std::string& id, Outcome& outcome) {
    return ValueIn(kOutcomeIds, id, outcome);
}

const char* Entry::IdOf(const char* member, const char* known) const {
    for (const auto& [name, id] : newer_ids) {
        if (name == member) {
            return id.c_str();
        }
    }
    return known;
}

bool Versions::operator==(const Versions& o) const {
    return bootloader == o.bootloader && application == o.application && bundle == o.bundle;
}

bool Entry::operator==(const Entry& o) const {
    return time == o.time && tool_version == o.tool_version && program == o.program &&
           platform == o.platform && kind == o.kind && path == o.path && serial == o.serial &&
           before == o.before && after == o.after && decision == o.decision && status == o.status &&
           images == o.images && outcome == o.outcome && step == o.step && reason == o.reason &&
           detail == o.detail && port == o.port && milliseconds == o.milliseconds &&
           newer_ids == o.newer_ids;
}

std::string BootloaderId(std::uint16_t boot_version) {
    char text[8];
    std::snprintf(text, sizeof text, "0x%04x", static_cast<unsigned>(boot_version));
    return text;
}

std::string ApplicationId(std::uint16_t app_ver) {
    return std::to_string(app_ver >> 8) + '.' + std::to_string(app_ver & 0xFF);
}

std::string BundleId(std::uint32_t bundle_ver) {
    return std::to_string((bundle_ver >> 16) & 0xFF) + '.' +
           std::to_string((bundle_ver >> 8) & 0xFF) + '.' + std::to_string(bundle_ver & 0xFF);
}

std::string UtcTime(std::int64_t unix_seconds) {
    // Days to a civil date, after Howard Hinnant's days_from_civil inverse:
    // no time zone, no C library call that differs between platforms.
    std::int64_t days = unix_seconds / 86400;
    std::int64_t rest = unix_seconds % 86400;
    if (rest < 0) {
        rest += 86400;
        --days;
    }
    const std::int64_t z = days + 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const std::int64_t doe = z - era * 146097;
    const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const std::int64_t mp = (5 * doy + 2) / 153;
    const std::int64_t day = doy - (153 * mp + 2) / 5 + 1;
    const std::int64_t month = mp < 10 ? mp + 3 : mp - 9;
    const std::int64_t year = yoe + era * 400 + (month <= 2 ? 1 : 0);
    char text[128];
    std::snprintf(text, sizeof text, "%04lld-%02lld-%02lldT%02lld:%02lld:%02lldZ",
                  static_cast<long long>(year), static_cast<long long>(month),
                  static_cast<long long>(day), static_cast<long long>(rest / 3600),
                  static_cast<long long>(rest / 60 % 60), static_cast<long long>(rest % 60));
    return text;
}

Entry Begin(Program program, Kind kind) {
    Entry entry;
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    entry.time = UtcTime(std::chrono::duration_cast<std::chrono::seconds>(now).count());
    entry.tool_version = LUMO_TOOL_VERSION;
    entry.program = program;
    entry.platform = ThisPlatform();
    entry.kind = kind;
    entry.outcome = kind == Kind::Search ? Outcome::Found : Outcome::Finished;
    return entry;
}

std::string ToJsonObject(const Entry& entry) {
    return Body(entry) + '}';
}

std::string ToJsonLine(const Entry& entry) {
    const std::string body = Body(entry);
    return body + kCheckKey + Hex8(Crc32(body)) + "\"}";
}

std::optional<Entry> FromJsonLine(const std::string& line, LineFault& fault) {
    auto fail = [&](const char* why, std::string detail = {}) -> std::optional<Entry> {
        fault = LineFault{why, std::move(detail)};
        return std::nullopt;
    };
    if (line.empty()) {
        return fail("empty");
    }
    if (!HasCheck(line)) {
        return fail("no-check");
    }
    if (!CheckMatches(line)) {
        return fail("check-mismatch");
    }
    json::Value root;
    std::string error;
    if (!json::Parse(line, root, error)) {
        return fail("not-an-entry", error);
    }
    Entry entry;
    EntryReader reader(root);
    if (!reader.Read(entry)) {
        return fail("not-an-entry", reader.error());
    }
    return entry;
}

} // namespace lumo::history
