// The history of every run: each field kept as it was, a torn or damaged
// line never read as a true one, an unwritable history failing quietly,
// the move to history.1.jsonl at 1 MiB, and where the file lives.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sched.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "history.h"

namespace {

namespace fs = std::filesystem;
namespace h = lumo::history;

// ---- helpers ----------------------------------------------------------------

std::string Slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A new file each time: ext4 flushes a file truncated and rewritten when it
// is closed, which would make the tables of cases slow.
void Spit(const std::string& path, const std::string& bytes) {
    unlink(path.c_str());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

// A bitwise CRC-32, written apart from the history's table-driven one.
uint32_t BitwiseCrc32(const std::string& bytes) {
    uint32_t crc = 0xFFFFFFFFu;
    for (const char c : bytes) {
        crc ^= static_cast<unsigned char>(c);
        for (int bit = 0; bit < 8; ++bit) {
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
        }
    }
    return ~crc;
}

// A line with a right check around any body (an object without its '}').
std::string Checked(const std::string& body) {
    char crc[9];
    std::snprintf(crc, sizeof crc, "%08x", BitwiseCrc32(body));
    return body + ",\"crc\":\"" + crc + "\"}";
}

class TempFolder {
  public:
    TempFolder() {
        std::string name = (fs::temp_directory_path() / "lumo-history-XXXXXX").string();
        if (mkdtemp(name.data()) != nullptr) {
            path = name;
            // Traversable, so that a child without root's rights reaches it.
            chmod(path.c_str(), 0755);
        }
    }
    ~TempFolder() {
        std::error_code ignored;
        for (const auto& e : fs::recursive_directory_iterator(path, ignored)) {
            fs::permissions(e.path(), fs::perms::owner_all, fs::perm_options::add, ignored);
        }
        fs::remove_all(path, ignored);
    }
    std::string operator/(const std::string& name) const { return path + "/" + name; }
    std::string path;
};

// A run of `body` in a child process: its exit status, or 1000 + the signal
// that ended it.
int InChild(const std::function<int()>& body) {
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        const int status = body();
        std::fflush(nullptr);
        _exit(status);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1000 + WTERMSIG(status);
}

constexpr int kNotKept = 0;
constexpr int kKept = 1;
constexpr int kCannotSetUp = 77;

// Append's answer in a child, with the time it took printed as a figure.
int AppendInChild(
    const std::string& path, const h::Entry& entry,
    const std::function<bool()>& prepare = [] { return true; }) {
    return InChild([&] {
        if (!prepare()) {
            return kCannotSetUp;
        }
        const auto start = std::chrono::steady_clock::now();
        const bool kept = h::Append(path, entry);
        const auto ms =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                .count();
        std::printf("  Append(%s) -> %s in %.2f ms\n", path.c_str(), kept ? "kept" : "not kept",
                    ms);
        return kept ? kKept : kNotKept;
    });
}

// Without root's rights (a child of a root test run gives them up), so that
// permissions hold.
bool AsOrdinaryUser() {
    if (geteuid() != 0) {
        return true;
    }
    return setgroups(0, nullptr) == 0 && setgid(65534) == 0 && setuid(65534) == 0;
}

// A private tmpfs of `options` on `folder`, in a mount namespace of this
// process alone (a user namespace too when not root).
bool PrivateTmpfs(const std::string& folder, const char* options) {
    const uid_t uid = geteuid();
    const gid_t gid = getegid();
    if (uid != 0) {
        if (unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) {
            return false;
        }
        Spit("/proc/self/setgroups", "deny");
        Spit("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1");
        Spit("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1");
    } else if (unshare(CLONE_NEWNS) != 0) {
        return false;
    }
    // Nothing mounted here may reach the rest of the system.
    return mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
           mount("lumo-history-test", folder.c_str(), "tmpfs", 0, options) == 0;
}

h::Versions V(const char* boot, const char* app, const char* bundle) {
    return h::Versions{boot, app, bundle};
}

// An update entry that names `index` in its serial.
h::Entry Sample(int index) {
    h::Entry e;
    e.time = "2026-12-16T23:59:01Z";
    e.tool_version = "2.4.0";
    e.program = h::Program::CommandLine;
    e.kind = h::Kind::Update;
    e.path = "/dev/hidraw3";
    e.serial = "LB" + std::to_string(100000 + index);
    e.before = V("0x0201", "2.3", "2.3.0");
    e.after = V("0x0202", "2.4", "2.4.0");
    e.decision = h::Decision::Full;
    e.status = h::status::kUnfinished;
    e.images = {"blfw_AesImage", "fw_AesImage"};
    e.outcome = h::Outcome::Finished;
    e.milliseconds = 41250;
    return e;
}

// Lines of Sample(first...) filling exactly `size` bytes (the last one's
// serial padded to fit).
std::string LinesFilling(uint64_t size, int first, std::vector<h::Entry>& entries) {
    std::string bytes;
    for (int i = first;; ++i) {
        h::Entry e = Sample(i);
        const std::string line = h::ToJsonLine(e) + '\n';
        const uint64_t left = size - bytes.size();
        if (left < 2 * line.size()) {
            e.serial += std::string(left - line.size(), 'p');
            bytes += h::ToJsonLine(e) + '\n';
            entries.push_back(e);
            return bytes;
        }
        bytes += line;
        entries.push_back(e);
    }
}

// ---- every field kept as it was -----------------------------------------------

std::vector<h::Entry> EveryKindOfRun() {
    std::vector<h::Entry> runs;
    h::Entry found;
    found.time = "2026-01-02T03:04:05Z";
    found.tool_version = "2.4.0";
    found.program = h::Program::Window;
    found.platform = h::Platform::Windows;
    found.kind = h::Kind::Search;
    found.path = "\\\\?\\hid#vid_1fc9&pid_0081#7&1a2b3c&0&0000#{4d1e55b2-f16f-11cf-88cb}";
    found.serial = "Q\"uo\\te\nnew\r\tline";
    found.before = V("0x0201", "2.3", "2.3.0");
    found.decision = h::Decision::Application;
    found.status = h::status::kBlank;
    found.outcome = h::Outcome::Found;
    found.milliseconds = 312;
    runs.push_back(found);

    h::Entry not_found = found;
    not_found.platform = h::Platform::Linux;
    not_found.path.clear();
    not_found.serial.clear();
    not_found.before.reset();
    not_found.decision = h::Decision::Nothing;
    not_found.status.clear();
    not_found.outcome = h::Outcome::NotFound;
    runs.push_back(not_found);

    h::Entry refused_search = not_found;
    refused_search.outcome = h::Outcome::Refused;
    refused_search.reason = h::reason::kSeveralAdapters;
    runs.push_back(refused_search);

    h::Entry finished = Sample(1);
    finished.serial = std::string("\xe9t\xe9\x7f\x80\xff\x01", 7); // Latin-1 and control bytes
    runs.push_back(finished);

    h::Entry failed = Sample(2);
    failed.after = V("0x0202", "2.3", "2.3.0");
    failed.images = {"blfw_AesImage"};
    failed.outcome = h::Outcome::Failed;
    failed.step = h::step::kRestart;
    failed.reason = h::reason::kAdapterDidNotReturn;
    failed.milliseconds = 0;
    runs.push_back(failed);

    h::Entry interrupted = Sample(3);
    interrupted.decision = h::Decision::Application;
    interrupted.images.clear();
    interrupted.after.reset();
    interrupted.outcome = h::Outcome::Interrupted;
    interrupted.step = h::step::kApplicationImage;
    interrupted.milliseconds = 123456789012;
    runs.push_back(interrupted);

    h::Entry refused = Sample(4);
    refused.images.clear();
    refused.after.reset();
    refused.outcome = h::Outcome::Refused;
    refused.reason = h::reason::kOlderFirmware;
    refused.status = h::status::kAdapterNewer;
    runs.push_back(refused);

    h::Entry every_byte = Sample(5);
    every_byte.serial.clear();
    for (int byte = 0; byte < 256; ++byte) {
        every_byte.serial += static_cast<char>(byte);
    }
    every_byte.path = every_byte.serial;
    every_byte.step = every_byte.serial;
    runs.push_back(every_byte);
    return runs;
}

TEST(HistoryRoundTrip, EveryFieldOfEveryKindOfRunReadsBackAsWritten) {
    TempFolder folder;
    const std::string path = folder / "state/lumo-update/history.jsonl";
    const std::vector<h::Entry> runs = EveryKindOfRun();
    for (const h::Entry& run : runs) {
        ASSERT_TRUE(h::Append(path, run));
    }
    const h::ReadResult read = h::Read(path);
    EXPECT_TRUE(read.skipped.empty())
        << read.skipped.front().why << " " << read.skipped.front().detail;
    ASSERT_EQ(read.entries.size(), runs.size());
    for (size_t i = 0; i < runs.size(); ++i) {
        EXPECT_EQ(read.entries[i], runs[i]) << "entry " << i << ": " << h::ToJsonLine(runs[i]);
    }
    // One line per run, plain ASCII, whatever bytes the values hold.
    const std::string bytes = Slurp(path);
    EXPECT_EQ(std::count(bytes.begin(), bytes.end(), '\n'), static_cast<long>(runs.size()));
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        ASSERT_TRUE(c == '\n' || (byte >= 0x20 && byte < 0x7F)) << "byte " << int(byte);
    }
    // The folders are the user's alone.
    struct stat info {};
    ASSERT_EQ(stat((folder / "state/lumo-update").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    ASSERT_EQ(stat((folder / "state").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    ASSERT_EQ(stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

// The format scripts rely on: this line was checked with Python's json and
// zlib.crc32 (the check of line[:-18]).
TEST(HistoryRoundTrip, TheLineIsTheDocumentedFormat) {
    h::Entry e = Sample(7);
    e.serial = std::string("A\"\\\n\x01\xe9", 6);
    e.step = h::step::kApplicationRecord;
    e.reason = h::reason::kRecordNotWritten;
    e.outcome = h::Outcome::Failed;
    const std::string body =
        R"({"v":1,"time":"2026-12-16T23:59:01Z","tool":"2.4.0","program":"lumo-update-cli",)"
        R"("platform":"linux","kind":"update","adapter":{"path":"/dev/hidraw3",)"
        R"("serial":"A\"\\\n\u0001\u00e9","before":{"bootloader":"0x0201","application":"2.3",)"
        R"("bundle":"2.3.0"},"after":{"bootloader":"0x0202","application":"2.4","bundle":"2.4.0"}},)"
        R"("update":"full","status":"unfinished","images":["blfw_AesImage","fw_AesImage"],)"
        R"("outcome":"failed","step":"application-record","reason":"record-not-written",)"
        R"("seconds":41.250)";
    EXPECT_EQ(h::ToJsonLine(e), body + R"(,"crc":"2174d95d"})");
    EXPECT_EQ(h::ToJsonLine(e), Checked(body));
}

TEST(HistoryRoundTrip, VersionsAndTimeAsTheToolShowsThem) {
    EXPECT_EQ(h::BootloaderText(0x0201), "0x0201");
    EXPECT_EQ(h::BootloaderText(0xAB0C), "0xab0c");
    EXPECT_EQ(h::ApplicationText(0x0203), "2.3");
    EXPECT_EQ(h::ApplicationText(0x0A10), "10.16");
    EXPECT_EQ(h::BundleText(0x00020300), "2.3.0");
    EXPECT_EQ(h::BundleText(0x00FF0102), "255.1.2");
    const std::pair<int64_t, const char*> times[] = {
        {0, "1970-01-01T00:00:00Z"},          {-1, "1969-12-31T23:59:59Z"},
        {951782400, "2000-02-29T00:00:00Z"},  {1797465541, "2026-12-16T23:59:01Z"},
        {4102444800, "2100-01-01T00:00:00Z"},
    };
    for (const auto& [seconds, text] : times) {
        EXPECT_EQ(h::UtcTime(seconds), text) << seconds;
    }
    const h::Entry begun = h::Begin(h::Program::Window, h::Kind::Update);
    EXPECT_EQ(begun.tool_version, "2.4.0");
    EXPECT_EQ(begun.platform, h::Platform::Linux);
    EXPECT_EQ(begun.kind, h::Kind::Update);
    ASSERT_EQ(begun.time.size(), 20u);
    EXPECT_EQ(begun.time.substr(0, 2), "20");
    EXPECT_EQ(begun.time.back(), 'Z');
}

// ---- torn and damaged lines -----------------------------------------------------

// What a write cut after each of its bytes leaves: the cut line is named and
// never read; the next append starts a line of its own and is read.
TEST(HistoryTornWrite, EveryPrefixOfAnAppendIsNamedAndTheNextAppendIsRead) {
    TempFolder folder;
    const std::string path = folder / "history.jsonl";
    const h::Entry first = Sample(1);
    const h::Entry cut = Sample(2);
    const h::Entry next = Sample(3);
    const std::string first_line = h::ToJsonLine(first) + '\n';
    const std::string written = h::ToJsonLine(cut) + '\n';
    for (size_t kept = 1; kept < written.size(); ++kept) {
        SCOPED_TRACE("a write cut after " + std::to_string(kept) + " of " +
                     std::to_string(written.size()) + " bytes");
        Spit(path, first_line + written.substr(0, kept));
        h::ReadResult read = h::Read(path);
        EXPECT_EQ(read.entries, std::vector<h::Entry>{first});
        EXPECT_EQ(read.skipped, (std::vector<h::Skipped>{{"history.jsonl", 2, "torn", ""}}));

        ASSERT_TRUE(h::Append(path, next));
        read = h::Read(path);
        // Only the newline lost: every byte of the entry is there and checked.
        const bool whole = kept == written.size() - 1;
        const std::vector<h::Entry> expected =
            whole ? std::vector<h::Entry>{first, cut, next} : std::vector<h::Entry>{first, next};
        EXPECT_EQ(read.entries, expected);
        ASSERT_EQ(read.skipped.size(), whole ? 0u : 1u);
        if (!whole) {
            EXPECT_EQ(read.skipped[0].line, 2u);
            EXPECT_TRUE(read.skipped[0].why == "no-check" ||
                        read.skipped[0].why == "check-mismatch")
                << read.skipped[0].why;
        }
        EXPECT_EQ(Slurp(path).back(), '\n');
    }
}

// The same after an append that had to end a torn line first: cut anywhere,
// the earlier fragment stays a line of its own and is never read.
TEST(HistoryTornWrite, APrefixOfARepairingAppendIsNamedToo) {
    TempFolder folder;
    const std::string path = folder / "history.jsonl";
    const h::Entry first = Sample(1);
    const std::string fragment = h::ToJsonLine(Sample(9)).substr(0, 40);
    const std::string written = '\n' + h::ToJsonLine(Sample(2)) + '\n';
    for (size_t kept = 1; kept < written.size(); ++kept) {
        SCOPED_TRACE("cut after " + std::to_string(kept) + " bytes");
        Spit(path, h::ToJsonLine(first) + '\n' + fragment + written.substr(0, kept));
        h::ReadResult read = h::Read(path);
        EXPECT_EQ(read.entries, std::vector<h::Entry>{first});
        std::vector<h::Skipped> named{{"history.jsonl", 2, "no-check", ""}};
        if (kept > 1) {
            named.push_back({"history.jsonl", 3, "torn", ""});
        }
        EXPECT_EQ(read.skipped, named);
        ASSERT_TRUE(h::Append(path, Sample(3)));
        read = h::Read(path);
        ASSERT_GE(read.entries.size(), 2u);
        EXPECT_EQ(read.entries.front(), first);
        EXPECT_EQ(read.entries.back(), Sample(3));
        for (const h::Skipped& s : read.skipped) {
            EXPECT_NE(s.why, "torn");
        }
    }
}

// Real kills: a child appending without pause, killed at a different moment
// each time. Whatever each kill cut, every line read is one that was written,
// in order, and the next append is read.
TEST(HistoryTornWrite, AWriterKilledAtRandomMomentsLeavesOnlyTrueLines) {
    TempFolder folder;
    const std::string path = folder / "history.jsonl";
    int next_index = 0;
    for (int kill = 0; kill < 25; ++kill) {
        const int start = next_index;
        const pid_t pid = fork();
        if (pid == 0) {
            for (int i = start;; ++i) {
                h::Append(path, Sample(i));
            }
        }
        usleep(static_cast<useconds_t>(300 + kill * 397 % 5000));
        ::kill(pid, SIGKILL);
        int status = 0;
        waitpid(pid, &status, 0);
        ASSERT_TRUE(WIFSIGNALED(status));
        // Lines the child may have written: each is one of its entries, in order.
        const h::ReadResult read = h::Read(path);
        int expected = 0;
        for (const h::Entry& e : read.entries) {
            while (expected < 1000000 && !(e == Sample(expected))) {
                ++expected;
            }
            ASSERT_LT(expected, 1000000) << "a line read that was never written";
            ++expected;
        }
        next_index = expected + 1;
        for (const h::Skipped& s : read.skipped) {
            EXPECT_TRUE(s.why == "torn" || s.why == "no-check" || s.why == "check-mismatch")
                << s.why << " at line " << s.line;
        }
    }
    const h::Entry last = Sample(next_index + 1);
    ASSERT_TRUE(h::Append(path, last));
    const h::ReadResult read = h::Read(path);
    ASSERT_FALSE(read.entries.empty());
    EXPECT_EQ(read.entries.back(), last);
    std::printf("  %zu lines read after 25 kills, %zu named\n", read.entries.size(),
                read.skipped.size());
}

TEST(HistoryDamage, AnyFlippedByteOfALineFailsItsCheck) {
    TempFolder folder;
    const std::string path = folder / "history.jsonl";
    const std::vector<h::Entry> runs{Sample(1), Sample(2), Sample(3)};
    std::string bytes;
    for (const h::Entry& run : runs) {
        bytes += h::ToJsonLine(run) + '\n';
    }
    const size_t second = h::ToJsonLine(runs[0]).size() + 1;
    const size_t second_size = h::ToJsonLine(runs[1]).size() + 1;
    for (const unsigned char flip : {0x01, 0x20, 0xFF}) {
        for (size_t at = second; at < second + second_size; ++at) {
            std::string damaged = bytes;
            damaged[at] = static_cast<char>(damaged[at] ^ flip);
            Spit(path, damaged);
            const h::ReadResult read = h::Read(path);
            SCOPED_TRACE("byte " + std::to_string(at - second) + " ^ " + std::to_string(flip));
            ASSERT_FALSE(read.entries.empty());
            EXPECT_EQ(read.entries.front(), runs[0]);
            for (const h::Entry& e : read.entries) {
                EXPECT_FALSE(e == runs[1]) << "the damaged line was read";
                EXPECT_TRUE(e == runs[0] || e == runs[2]) << "a line read that was never written";
            }
            ASSERT_FALSE(read.skipped.empty());
            EXPECT_EQ(read.skipped.front().line, 2u);
        }
    }
}

// Lines whose check is right but which are not entries this tool wrote:
// named, with what is wrong.
TEST(HistoryDamage, ACheckedLineThatIsNoEntryIsNamedWithWhy) {
    const std::string good = h::ToJsonLine(Sample(1));
    const std::string body = good.substr(0, good.size() - 18);
    auto replaced = [&](const std::string& from, const std::string& to) {
        std::string b = body;
        b.replace(b.find(from), from.size(), to);
        return Checked(b);
    };
    struct Case {
        const char* name;
        std::string line;
        const char* why;
        const char* detail;
    };
    const Case cases[] = {
        {"newer format", replaced("\"v\":1", "\"v\":2"), "not-an-entry", "format 2 is not 1"},
        {"unknown outcome", replaced("\"finished\"", "\"exploded\""), "not-an-entry",
         "'outcome' is 'exploded', which this tool does not know"},
        {"missing kind", replaced("\"kind\":\"update\",", ""), "not-an-entry", "no 'kind'"},
        {"seconds not to the ms", replaced("41.250", "41.25"), "not-an-entry",
         "'seconds' is not seconds to the millisecond"},
        {"beyond Latin-1", replaced("LB100001", "\\u0100"), "not-an-entry",
         "a character beyond \\u00ff at byte"},
        {"raw byte", replaced("LB100001", "\xc3\xa9"), "not-an-entry",
         "a raw byte outside printable ASCII in a string at byte"},
        {"not JSON", Checked("{\"v\":1,"), "not-an-entry", "expected a member's name"},
        {"carriage return", good + "\r", "no-check", ""},
        {"no check", body + "}", "no-check", ""},
        {"upper-case check", good.substr(0, good.size() - 10) + "ABCDEF01\"}", "no-check", ""},
        {"empty", "", "empty", ""},
    };
    TempFolder folder;
    const std::string path = folder / "history.jsonl";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Spit(path, good + '\n' + c.line + '\n' + good + '\n');
        const h::ReadResult read = h::Read(path);
        EXPECT_EQ(read.entries, (std::vector<h::Entry>{Sample(1), Sample(1)}));
        ASSERT_EQ(read.skipped.size(), 1u);
        EXPECT_EQ(read.skipped[0].line, 2u);
        EXPECT_EQ(read.skipped[0].why, c.why);
        EXPECT_EQ(read.skipped[0].detail.rfind(c.detail, 0), 0u) << read.skipped[0].detail;
    }
    // A newer tool's extra member is no damage.
    Spit(path, replaced("\"seconds\"", "\"colour\":\"blue\",\"seconds\"") + '\n');
    EXPECT_EQ(h::Read(path).entries, std::vector<h::Entry>{Sample(1)});
}

// ---- a history that cannot be written ---------------------------------------------

TEST(HistoryUnwritable, AppendSaysNotKeptAndNothingStops) {
    TempFolder folder;
    mkdir((folder / "read-only").c_str(), 0755);
    Spit(folder / "read-only/history.jsonl", h::ToJsonLine(Sample(1)) + '\n');
    chmod((folder / "read-only").c_str(), 0555);
    chmod((folder / "read-only/history.jsonl").c_str(), 0444);
    mkdir((folder / "read-only-folder").c_str(), 0555);
    Spit(folder / "a-file", "not a folder");
    mkdir((folder / "a-folder").c_str(), 0755);
    mkfifo((folder / "a-pipe").c_str(), 0666);

    struct Case {
        const char* name;
        std::string path;
        bool ordinary_user;
    };
    const Case cases[] = {
        {"read-only history file", folder / "read-only/history.jsonl", true},
        {"read-only folder, no history yet", folder / "read-only-folder/history.jsonl", true},
        {"read-only folder above the history's", folder / "read-only-folder/lumo-update/h.jsonl",
         true},
        {"a file where the folder should be", folder / "a-file/lumo-update/history.jsonl", false},
        {"a folder where the file should be", folder / "a-folder", false},
        {"a pipe where the file should be (nobody reads it)", folder / "a-pipe", false},
        {"a device that is always full", "/dev/full", false},
        {"no home folder known", "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::printf("%s\n", c.name);
        const int answer =
            AppendInChild(c.path, Sample(2), [&] { return !c.ordinary_user || AsOrdinaryUser(); });
        EXPECT_EQ(answer, kNotKept);
    }
    // What was there is untouched.
    EXPECT_EQ(h::Read(folder / "read-only/history.jsonl").entries,
              std::vector<h::Entry>{Sample(1)});
    EXPECT_EQ(Slurp(folder / "a-file"), "not a folder");
}

// RLIMIT_FSIZE stands for a full disk: the process lives on whatever
// SIGXFSZ's disposition. A limit reached within the line (the kernel
// writes part of it, without the signal) leaves a torn line that the next
// append ends; a limit already reached (the write fails and the signal is
// raised) leaves nothing.
TEST(HistoryUnwritable, AFileSizeLimitFailsTheAppendAndNeverStopsTheProcess) {
    for (const auto disposition : {SIG_DFL, SIG_IGN}) {
        for (const rlim_t room : {10, 0}) {
            SCOPED_TRACE(
                std::string(disposition == SIG_DFL ? "SIGXFSZ as by default" : "SIGXFSZ ignored") +
                ", room for " + std::to_string(room) + " bytes");
            TempFolder folder;
            const std::string path = folder / "history.jsonl";
            ASSERT_TRUE(h::Append(path, Sample(1)));
            const rlim_t limit = fs::file_size(path) + room;
            const int answer = AppendInChild(path, Sample(2), [&] {
                signal(SIGXFSZ, disposition);
                const rlimit r{limit, limit};
                return setrlimit(RLIMIT_FSIZE, &r) == 0;
            });
            EXPECT_EQ(answer, kNotKept);
            const std::vector<h::Skipped> torn{{"history.jsonl", 2, "torn", ""}};
            h::ReadResult read = h::Read(path);
            EXPECT_EQ(read.entries, std::vector<h::Entry>{Sample(1)});
            EXPECT_EQ(read.skipped, room > 0 ? torn : std::vector<h::Skipped>{});
            ASSERT_TRUE(h::Append(path, Sample(3)));
            read = h::Read(path);
            EXPECT_EQ(read.entries, (std::vector<h::Entry>{Sample(1), Sample(3)}));
            const std::vector<h::Skipped> ended{{"history.jsonl", 2, "no-check", ""}};
            EXPECT_EQ(read.skipped, room > 0 ? ended : std::vector<h::Skipped>{});
        }
    }
}

// A file system that is full or read-only: a small tmpfs of the child's own.
TEST(HistoryUnwritable, AFullOrReadOnlyFileSystem) {
    TempFolder folder;
    const std::string mount_point = folder / "fs";
    mkdir(mount_point.c_str(), 0755);
    const std::string path = mount_point + "/lumo-update/history.jsonl";
    const int full = InChild([&] {
        if (!PrivateTmpfs(mount_point, "size=64k")) {
            return kCannotSetUp;
        }
        // A history that ends at a page's end, then the rest filled: the
        // next line needs room the file system does not have.
        if (!h::Append(path, Sample(1))) {
            return 10;
        }
        std::vector<h::Entry> kept_before;
        Spit(path, LinesFilling(4096, 1, kept_before));
        const int fd = open((mount_point + "/filler").c_str(), O_WRONLY | O_CREAT, 0600);
        const std::string block(4096, 'x');
        while (write(fd, block.data(), block.size()) > 0) {
        }
        close(fd);
        const bool kept = h::Append(path, Sample(2));
        const h::ReadResult read = h::Read(path);
        if (read.entries != kept_before || !read.skipped.empty()) {
            std::printf("  read back %zu entries, %zu named\n", read.entries.size(),
                        read.skipped.size());
            return 11;
        }
        return kept ? kKept : kNotKept;
    });
    const int read_only = InChild([&] {
        if (!PrivateTmpfs(mount_point, "size=64k")) {
            return kCannotSetUp;
        }
        if (!h::Append(path, Sample(1)) ||
            mount(nullptr, mount_point.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) != 0) {
            return 10;
        }
        const bool kept =
            h::Append(path, Sample(2)) || h::Append(mount_point + "/new/h.jsonl", Sample(2));
        return kept ? kKept : kNotKept;
    });
    if (full == kCannotSetUp || read_only == kCannotSetUp) {
        GTEST_SKIP() << "no private mount namespace here: the full and read-only file systems "
                        "are not tried";
    }
    EXPECT_EQ(full, kNotKept);
    EXPECT_EQ(read_only, kNotKept);
}

// ---- bounded: the move to history.1.jsonl ---------------------------------------------

TEST(HistoryRotation, AtOneMebibyteTheFileMovesAndReadingSpansBoth) {
    TempFolder folder;
    const std::string path = folder / "history.jsonl";
    const std::string rotated = folder / "history.1.jsonl";
    EXPECT_EQ(h::RotatedPath(path), rotated);
    const h::Entry fits = Sample(900001);
    const uint64_t line_size = h::ToJsonLine(fits).size() + 1;

    // Up to the bound exactly: no move.
    std::vector<h::Entry> first_batch;
    Spit(path, LinesFilling(h::kMaxFileBytes - line_size, 1, first_batch));
    ASSERT_TRUE(h::Append(path, fits));
    first_batch.push_back(fits);
    EXPECT_EQ(fs::file_size(path), h::kMaxFileBytes);
    EXPECT_FALSE(fs::exists(rotated));

    // One byte past it: the file moves, the line starts a new one.
    const std::string before_move = Slurp(path);
    ASSERT_TRUE(h::Append(path, Sample(900002)));
    EXPECT_TRUE(Slurp(rotated) == before_move) << "history.1.jsonl is not the file that moved";
    EXPECT_EQ(Slurp(path), h::ToJsonLine(Sample(900002)) + '\n');
    h::ReadResult read = h::Read(path);
    EXPECT_TRUE(read.skipped.empty());
    std::vector<h::Entry> expected = first_batch;
    expected.push_back(Sample(900002));
    EXPECT_EQ(read.entries, expected);

    // The next move replaces the older history.1.jsonl.
    std::vector<h::Entry> second_batch{Sample(900002)};
    Spit(path, Slurp(path) +
                   LinesFilling(h::kMaxFileBytes - 100 - Slurp(path).size(), 5000, second_batch));
    ASSERT_TRUE(h::Append(path, Sample(900003)));
    EXPECT_LE(fs::file_size(rotated), h::kMaxFileBytes);
    read = h::Read(path);
    expected = second_batch;
    expected.push_back(Sample(900003));
    EXPECT_EQ(read.entries, expected);
    EXPECT_TRUE(read.skipped.empty());
    // A torn line moves with its file and is named where it is.
    Spit(path, Slurp(path) + "{\"v\":1,\"ti");
    Spit(rotated, Slurp(rotated) + "{\"v\":1");
    read = h::Read(path);
    ASSERT_EQ(read.skipped.size(), 2u);
    EXPECT_EQ(read.skipped[0].file, "history.1.jsonl");
    EXPECT_EQ(read.skipped[0].why, "torn");
    EXPECT_EQ(read.skipped[1], (h::Skipped{"history.jsonl", 2, "torn", ""}));
}

// Writers at once, the bound crossed by their first lines: one of them moves
// the file, the others append to the new one; each one's lines all kept, in
// its order.
TEST(HistoryRotation, WritersAtOnceLoseNothingWhenTheFileMoves) {
    TempFolder folder;
    const std::string path = folder / "history.jsonl";
    constexpr int kWriters = 8;
    constexpr int kEach = 15;
    std::vector<h::Entry> prefilled;
    Spit(path, LinesFilling(h::kMaxFileBytes - 10, 1, prefilled));
    int start[2];
    ASSERT_EQ(pipe(start), 0);
    std::vector<pid_t> writers;
    for (int w = 0; w < kWriters; ++w) {
        const pid_t pid = fork();
        if (pid == 0) {
            char go;
            close(start[1]);
            bool all = read(start[0], &go, 1) == 1;
            for (int i = 0; i < kEach; ++i) {
                all = h::Append(path, Sample(1000000 + w * 1000 + i)) && all;
            }
            _exit(all ? 0 : 1);
        }
        writers.push_back(pid);
    }
    close(start[0]);
    const std::string go(kWriters, 'g');
    ASSERT_EQ(write(start[1], go.data(), go.size()), static_cast<ssize_t>(go.size()));
    close(start[1]);
    for (const pid_t pid : writers) {
        int status = 0;
        waitpid(pid, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "a writer's line not kept";
    }
    const h::ReadResult read = h::Read(path);
    EXPECT_TRUE(read.skipped.empty());
    EXPECT_TRUE(std::equal(prefilled.begin(), prefilled.end(), read.entries.begin()))
        << "history.1.jsonl does not begin with what was there";
    std::vector<int> next(kWriters, 0);
    size_t from_writers = 0;
    for (const h::Entry& e : read.entries) {
        const int index = std::stoi(e.serial.substr(2)) - 100000;
        if (index < 1000000) {
            continue;
        }
        const int writer = (index - 1000000) / 1000;
        ASSERT_LT(writer, kWriters);
        EXPECT_EQ(index - 1000000 - writer * 1000, next[writer]++) << "writer " << writer;
        ++from_writers;
    }
    EXPECT_EQ(from_writers, static_cast<size_t>(kWriters * kEach));
    EXPECT_LE(fs::file_size(path), h::kMaxFileBytes);
}

// The writers' lock, as another writer holds it. `hold` runs while the
// lock is held and a child appends Sample(7); the child's Append answer.
int AppendWhileLocked(const std::string& path, const std::function<void()>& hold) {
    const int fd = open(path.c_str(), O_RDWR);
    if (fd < 0 || flock(fd, LOCK_EX) != 0) {
        return -1;
    }
    const pid_t pid = fork();
    if (pid == 0) {
        _exit(h::Append(path, Sample(7)) ? kKept : kNotKept);
    }
    hold();
    flock(fd, LOCK_UN);
    close(fd);
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1000 + WTERMSIG(status);
}

// Another writer moves the full file while this one waits for the lock:
// this one then appends to the new file, and moves nothing again.
TEST(HistoryLock, AWriterWaitingForTheLockFollowsTheFileMovedMeanwhile) {
    TempFolder folder;
    const std::string path = folder / "history.jsonl";
    std::vector<h::Entry> entries;
    const std::string full = LinesFilling(h::kMaxFileBytes - 10, 1, entries);
    Spit(path, full);
    const int answer = AppendWhileLocked(path, [&] {
        usleep(200 * 1000); // the child is waiting for the lock by now
        rename(path.c_str(), (folder / "history.1.jsonl").c_str());
        Spit(path, h::ToJsonLine(Sample(6)) + '\n');
    });
    EXPECT_EQ(answer, kKept);
    EXPECT_TRUE(Slurp(folder / "history.1.jsonl") == full) << "the moved history was replaced";
    entries.push_back(Sample(6));
    entries.push_back(Sample(7));
    EXPECT_EQ(h::Read(path).entries, entries);
}

// A lock held longer than a writer waits: the line is appended all the same,
// and only the holder may move the file.
TEST(HistoryLock, ALockHeldTooLongIsNotWaitedForAndNothingMoves) {
    TempFolder folder;
    const std::string path = folder / "history.jsonl";
    std::vector<h::Entry> entries;
    Spit(path, LinesFilling(h::kMaxFileBytes - 10, 1, entries));
    const auto start = std::chrono::steady_clock::now();
    const int answer = AppendWhileLocked(path, [&] {
        // Hold until the child has given up waiting and appended.
        const size_t before = fs::file_size(path);
        while (fs::file_size(path) == before &&
               std::chrono::steady_clock::now() - start < std::chrono::seconds(20)) {
            usleep(10 * 1000);
        }
    });
    const double waited =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("  the writer appended %.2f s after the lock was taken\n", waited);
    EXPECT_EQ(answer, kKept);
    EXPECT_FALSE(fs::exists(folder / "history.1.jsonl"));
    entries.push_back(Sample(7));
    EXPECT_EQ(h::Read(path).entries, entries);
}

// ---- reading what is there ------------------------------------------------------------

TEST(HistoryRead, MissingFilesAreAnEmptyHistoryAndAFolderIsNamed) {
    TempFolder folder;
    EXPECT_TRUE(h::Read(folder / "nothing/history.jsonl").entries.empty());
    EXPECT_TRUE(h::Read(folder / "nothing/history.jsonl").skipped.empty());
    mkdir((folder / "history.jsonl").c_str(), 0755);
    const h::ReadResult read = h::Read(folder / "history.jsonl");
    EXPECT_EQ(read.skipped, (std::vector<h::Skipped>{{"history.jsonl", 0, "unreadable", ""}}));
}

// ---- where the history lives ------------------------------------------------------------

class EnvironmentGuard {
  public:
    EnvironmentGuard() {
        for (const char* name : {"HOME", "XDG_STATE_HOME"}) {
            const char* value = std::getenv(name);
            saved_.push_back({name, value ? std::optional<std::string>(value) : std::nullopt});
        }
    }
    ~EnvironmentGuard() {
        for (const auto& [name, value] : saved_) {
            value ? setenv(name.c_str(), value->c_str(), 1) : unsetenv(name.c_str());
        }
    }

  private:
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST(HistoryPath, DefaultPathFollowsXdgStateHomeAndHome) {
    EnvironmentGuard guard;
    const passwd* user = getpwuid(getuid());
    ASSERT_NE(user, nullptr);
    const std::string account_home = user->pw_dir;
    struct Case {
        const char* name;
        std::optional<std::string> home;
        std::optional<std::string> state;
        std::string path;
    };
    const Case cases[] = {
        {"XDG_STATE_HOME set", "/home/a", "/srv/state", "/srv/state/lumo-update/history.jsonl"},
        {"XDG_STATE_HOME unset", "/home/a", std::nullopt,
         "/home/a/.local/state/lumo-update/history.jsonl"},
        {"XDG_STATE_HOME empty", "/home/a", "", "/home/a/.local/state/lumo-update/history.jsonl"},
        {"XDG_STATE_HOME relative", "/home/a", "state",
         "/home/a/.local/state/lumo-update/history.jsonl"},
        {"HOME unset: the account's home", std::nullopt, std::nullopt,
         account_home + "/.local/state/lumo-update/history.jsonl"},
        {"HOME empty: the account's home", "", std::nullopt,
         account_home + "/.local/state/lumo-update/history.jsonl"},
        {"HOME unset, XDG_STATE_HOME set", std::nullopt, "/srv/state",
         "/srv/state/lumo-update/history.jsonl"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.home ? setenv("HOME", c.home->c_str(), 1) : unsetenv("HOME");
        c.state ? setenv("XDG_STATE_HOME", c.state->c_str(), 1) : unsetenv("XDG_STATE_HOME");
        EXPECT_EQ(h::DefaultPath(), c.path);
    }
    EXPECT_EQ(h::RotatedPath("/x/history.jsonl"), "/x/history.1.jsonl");
    EXPECT_EQ(h::RotatedPath("/x/log"), "/x/log.1");
}

// ---- the history command's forms ------------------------------------------------------------

TEST(HistoryCommand, JsonHoldsEntriesWithoutChecksAndTheSkippedLines) {
    h::ReadResult result;
    result.entries = {Sample(1)};
    result.skipped = {{"history.1.jsonl", 7, "torn", ""},
                      {"history.jsonl", 2, "not-an-entry", "no 'kind'"}};
    const std::string line = h::ToJsonLine(Sample(1));
    const std::string object = line.substr(0, line.size() - 18) + "}";
    EXPECT_EQ(h::ToJson(result),
              "{\"entries\":[" + object +
                  "],\"skipped\":[{\"file\":\"history.1.jsonl\",\"line\":7,\"why\":\"torn\","
                  "\"detail\":\"\"},{\"file\":\"history.jsonl\",\"line\":2,\"why\":\"not-an-"
                  "entry\",\"detail\":\"no 'kind'\"}]}");
    EXPECT_EQ(h::ToJson(h::ReadResult{}), "{\"entries\":[],\"skipped\":[]}");
}

TEST(HistoryCommand, TheTextFormGetsValuesAndIds) {
    h::Entry e = Sample(1);
    e.serial = std::string("A\\B \x01\xe9", 6);
    e.outcome = h::Outcome::Failed;
    e.step = h::step::kRestart;
    e.reason = h::reason::kAdapterDidNotReturn;
    e.milliseconds = 41250;
    const h::Summary s = h::Summarize(e);
    EXPECT_EQ(s.time, "2026-12-16T23:59:01Z");
    EXPECT_EQ(s.program, h::Program::CommandLine);
    EXPECT_EQ(s.kind, h::Kind::Update);
    EXPECT_EQ(s.serial, "A\\x5cB \\x01\\xe9");
    EXPECT_EQ(s.before, "2.3.0");
    EXPECT_EQ(s.after, "2.4.0");
    EXPECT_EQ(s.outcome, h::Outcome::Failed);
    EXPECT_EQ(s.step, "restart");
    EXPECT_EQ(s.reason, "adapter-did-not-return");
    EXPECT_EQ(s.status, "unfinished");
    EXPECT_EQ(s.seconds, "41.3");
    e.milliseconds = 49;
    e.before.reset();
    e.after.reset();
    EXPECT_EQ(h::Summarize(e).seconds, "0.0");
    EXPECT_EQ(h::Summarize(e).before, "");

    h::ReadResult result;
    for (int i = 0; i < 12; ++i) {
        result.entries.push_back(Sample(i));
    }
    const std::vector<std::string> last = h::LastLines(result, 10);
    ASSERT_EQ(last.size(), 10u);
    EXPECT_EQ(last.front(), h::ToJsonLine(Sample(2)));
    EXPECT_EQ(last.back(), h::ToJsonLine(Sample(11)));
    EXPECT_EQ(h::LastLines(h::ReadResult{}, 10).size(), 0u);
}

TEST(HistoryCommand, IdsAreTheFilesWords) {
    EXPECT_STREQ(h::Id(h::Program::Window), "lumo-update");
    EXPECT_STREQ(h::Id(h::Program::CommandLine), "lumo-update-cli");
    EXPECT_STREQ(h::Id(h::Platform::Windows), "windows");
    EXPECT_STREQ(h::Id(h::Kind::Search), "search");
    EXPECT_STREQ(h::Id(h::Decision::Application), "application");
    EXPECT_STREQ(h::Id(h::Outcome::NotFound), "not-found");
    EXPECT_STREQ(h::Id(h::Outcome::Interrupted), "interrupted");
}

} // namespace
