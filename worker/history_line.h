// One line of the history: what a run was (an Entry) and the bytes that say
// it. Only adapter data is kept, with the tool's version and the platform;
// nothing about the user or the computer. Every text here is an id or a
// value, never a sentence: the front ends say it in the user's language.
//
// A line is "<object without its closing brace>,\"crc\":\"xxxxxxxx\"}":
// the check is the CRC-32 (zlib's) of everything before ",\"crc\"". Scripts
// read these bytes: they stay as they are, field for field.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace lumo::history {

enum class Program { Window, CommandLine };         // "lumo-update", "lumo-update-cli"
enum class Platform { Linux, Windows };             // "linux", "windows"
enum class Kind { Search, Update };                 // "search", "update"
enum class Decision { Nothing, Application, Full }; // what an update would write
// "finished", "failed", "interrupted", "refused" (update or search),
// "found", "not-found" (search).
enum class Outcome { Finished, Failed, Interrupted, Refused, Found, NotFound };

// The platform this build runs on.
Platform ThisPlatform();

// The ids of steps, reasons and search statuses that the tool writes. The
// fields are open (a newer tool may write others): readers show an id they
// do not know as it is.
namespace step {
inline constexpr char kConnect[] = "connect"; // opening the adapter, before any write
inline constexpr char kBootloaderImage[] = "bootloader-image";
inline constexpr char kPreRebootRecord[] = "pre-reboot-record";
inline constexpr char kRestart[] = "restart";
inline constexpr char kPostRebootRecord[] = "post-reboot-record";
inline constexpr char kApplicationImage[] = "application-image";
inline constexpr char kApplicationRecord[] = "application-record";
} // namespace step

namespace reason {
// Why an update failed.
inline constexpr char kNoAdapter[] = "no-adapter"; // none found, or it cannot be opened
inline constexpr char kImageNotAccepted[] = "image-not-accepted"; // transfer or checksum
inline constexpr char kRecordNotWritten[] = "record-not-written";
inline constexpr char kAdapterDidNotReturn[] = "adapter-did-not-return"; // after its restart
// Opened, but its configuration or record could not be read.
inline constexpr char kAdapterUnreadable[] = "adapter-unreadable";
inline constexpr char kNothingToWrite[] = "nothing-to-write"; // an update with no image to write
// Why an update or a search was refused.
inline constexpr char kSeveralAdapters[] = "several-adapters";
// The update restarts the adapter, which must then be the only one plugged in.
inline constexpr char kRestartNeedsOneAdapter[] = "restart-needs-one-adapter";
inline constexpr char kSerialShared[] = "serial-shared";
inline constexpr char kSerialNotFound[] = "serial-not-found";
inline constexpr char kPortShared[] = "port-shared"; // two adapters listed at the port asked for
inline constexpr char kPortNotFound[] = "port-not-found";  // no adapter at the port asked for
inline constexpr char kOlderFirmware[] = "older-firmware"; // a downgrade not allowed
inline constexpr char kPlaceholderFirmware[] = "placeholder-firmware";
inline constexpr char kOldToolsNeeded[] = "old-tools-needed";
inline constexpr char kNotConfirmed[] = "not-confirmed";  // No, or no --yes without a terminal
inline constexpr char kAdapterInUse[] = "adapter-in-use"; // another run held its lock
} // namespace reason

// What was seen where a restart was not confirmed (reason
// adapter-did-not-return): the line's `detail`.
namespace restart {
inline constexpr char kStillAnswering[] = "still-answering"; // the request was ignored
inline constexpr char kSeveralAdapters[] = "several-adapters";
inline constexpr char kSerialDiffers[] = "serial-differs";
inline constexpr char kReadsTimedOut[] = "reads-timed-out";
inline constexpr char kNotFound[] = "not-found";
inline constexpr char kNotRestarted[] = "not-restarted";
inline constexpr char kOtherBootloader[] = "other-bootloader";
} // namespace restart

namespace status {
inline constexpr char kBlank[] = "blank";
inline constexpr char kUseOldTools[] = "use-old-tools";
inline constexpr char kUnfinished[] = "unfinished";
inline constexpr char kNewestUpdateAgain[] = "newest-update-again";
inline constexpr char kNewestNothingToDo[] = "newest-nothing-to-do";
inline constexpr char kAdapterNewer[] = "adapter-newer";
inline constexpr char kPlaceholderFirmware[] = "placeholder-firmware";
} // namespace status

// An adapter's versions, as the window and the command line show them.
struct Versions {
    std::string bootloader;  // "0x0201"
    std::string application; // "2.3"
    std::string bundle;      // "2.3.0"
    bool operator==(const Versions& other) const;
};
// The versions as the history's lines and --json give them, the ids a
// script reads ("0x0201", "2.3", "2.3.0"); a person reads texts::BundleLabel.
std::string BootloaderId(std::uint16_t boot_version);
std::string ApplicationId(std::uint16_t app_ver);
std::string BundleId(std::uint32_t bundle_ver);

// One run. Strings are bytes: the serial may hold any byte value, and the
// JSON shows each byte outside printable ASCII as \u00XX, the character
// the window shows for it (ISO 8859-1).
struct Entry {
    std::string time;         // UTC, "2026-12-16T23:59:01Z"
    std::string tool_version; // "2.4.0"
    Program program = Program::Window;
    Platform platform = Platform::Linux;
    Kind kind = Kind::Search;
    // The adapter; empty path and serial when none was found.
    std::string path;   // USB (HID) path
    std::string serial; // the record's serial, up to its first NUL
    std::optional<Versions> before;
    std::optional<Versions> after; // an update's, read back when it ended
    // What the search decided, and its status id (status::).
    Decision decision = Decision::Nothing;
    std::string status;
    std::vector<std::string> images; // written, in order: "blfw_AesImage", "fw_AesImage"
    Outcome outcome = Outcome::Found;
    std::string step;   // failed or interrupted: where (step::)
    std::string reason; // failed or refused: why (reason::)
    // What was seen, where the reason alone does not say (restart::); the
    // line holds it only when there is one, so that lines without it stay
    // as they were.
    std::string detail;
    std::uint64_t milliseconds = 0; // how long it took
    std::string port;               // the adapter's USB port; "" when not known
    // Read from a newer tool's line: the ids of program, platform, kind,
    // update or outcome this tool has no value for, by member name
    // ({"platform", "macos"}); the enum member then holds its default.
    std::vector<std::pair<std::string, std::string>> newer_ids;
    // The id `member` has in the line: the newer one, or `known` (the enum's).
    const char* IdOf(const char* member, const char* known) const;
    bool operator==(const Entry& other) const;
};

// A new entry: now, this tool's version and this platform.
Entry Begin(Program program, Kind kind);
// UTC in ISO 8601 from seconds since 1970: "2026-12-16T23:59:01Z".
std::string UtcTime(std::int64_t unix_seconds);

// One line, without its newline, with its check.
std::string ToJsonLine(const Entry& entry);
// The entry as a JSON object, as in its line but without the check.
std::string ToJsonObject(const Entry& entry);

// Why a line is not an entry: "empty", "no-check", "check-mismatch",
// "not-an-entry" (with what is wrong in `detail`).
struct LineFault {
    std::string why;
    std::string detail;
};
// One line without its newline: the entry it holds, or why it holds none.
std::optional<Entry> FromJsonLine(const std::string& line, LineFault& fault);

// The stable ids of the enums, as in the file, and back: one table per enum
// serves both directions. FromId is false for an id this tool does not know
// (a newer tool's: the reader keeps it in Entry::newer_ids).
const char* Id(Program program);
const char* Id(Platform platform);
const char* Id(Kind kind);
const char* Id(Decision decision);
const char* Id(Outcome outcome);
bool FromId(const std::string& id, Program& program);
bool FromId(const std::string& id, Platform& platform);
bool FromId(const std::string& id, Kind& kind);
bool FromId(const std::string& id, Decision& decision);
bool FromId(const std::string& id, Outcome& outcome);

} // namespace lumo::history
