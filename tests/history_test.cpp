// The history of every run, on every platform: each field kept as it was, a
// torn or damaged line never read as a true one, the move to
// history.1.jsonl at 1 MiB, and the forms of the history command.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "history.h"
#include "history_support.h"

namespace {

using namespace history_test;

// ---- every field kept as it was -----------------------------------------------

TEST(HistoryRoundTrip, EveryFieldOfEveryKindOfRunReadsBackAsWritten) {
    TempFolder folder;
    const std::string path = folder / "state/lumo-update/history.jsonl";
    const std::vector<h::Entry> runs = EveryKindOfRun();
    for (const h::Entry& run : runs) {
        ASSERT_TRUE(h::Append(path, run));
    }
    const h::ReadResult read = h::Read(path);
    // The message is built only when the expectation fails, that is when skipped holds something,
    // so front() is not called on an empty list.
    EXPECT_TRUE(read.skipped.empty())
        << read.skipped.front().why << " " << read.skipped.front().detail;
    // This stops the test on a wrong count, because the loop below indexes read.entries by the
    // size of runs.
    ASSERT_EQ(read.entries.size(), runs.size());
    for (size_t i = 0; i < runs.size(); ++i) {
        EXPECT_EQ(read.entries[i], runs[i]) << "entry " << i << ": " << h::ToJsonLine(runs[i]);
    }
    // One line per run, plain ASCII, whatever bytes the values hold.
    const std::string bytes = Slurp(path);
    EXPECT_EQ(std::count(bytes.begin(), bytes.end(), '\n'), static_cast<long>(runs.size()));
    // Where char is signed, bytes from 0x80 up are negative, so the range is tested on the
    // unsigned value.
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        ASSERT_TRUE(c == '\n' || (byte >= 0x20 && byte < 0x7F)) << "byte " << int(byte);
    }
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
    // The check is the line's last member and takes 18 characters with its comma and the closing
    // brace. It is computed over the body before that comma, which is why other tests cut 18
    // characters to get the body back.
    EXPECT_EQ(h::ToJsonLine(e), body + R"(,"crc":"2174d95d"})");
    // Checked must agree with the real writer: the damage tests use it to give altered bodies a
    // right check.
    EXPECT_EQ(h::ToJsonLine(e), Checked(body));
}

// A restart not confirmed: what was seen, as `detail` after the reason; a
// line without a detail holds no such member (it is as lines were before).
TEST(HistoryRoundTrip, ARestartsDetailFollowsItsReasonAndReadsBack) {
    h::Entry e = Sample(7);
    e.outcome = h::Outcome::Failed;
    e.step = h::step::kRestart;
    e.reason = h::reason::kAdapterDidNotReturn;
    e.detail = h::restart::kStillAnswering;
    const std::string line = h::ToJsonLine(e);
    EXPECT_NE(line.find(R"("reason":"adapter-did-not-return","detail":"still-answering",)"
                        R"("seconds":41.250,"crc":")"),
              std::string::npos)
        << line;
    EXPECT_EQ(line, Checked(line.substr(0, line.size() - 18)));
    h::LineFault fault;
    const std::optional<h::Entry> read = h::FromJsonLine(line, fault);
    ASSERT_TRUE(read.has_value()) << fault.why << " " << fault.detail;
    EXPECT_EQ(*read, e);
    e.detail.clear();
    EXPECT_EQ(h::ToJsonLine(e).find("detail"), std::string::npos);
}

TEST(HistoryRoundTrip, VersionsAndTimeAsTheToolShowsThem) {
    EXPECT_EQ(h::BootloaderId(0x0201), "0x0201");
    EXPECT_EQ(h::BootloaderId(0xAB0C), "0xab0c");
    EXPECT_EQ(h::ApplicationId(0x0203), "2.3");
    EXPECT_EQ(h::ApplicationId(0x0A10), "10.16");
    EXPECT_EQ(h::BundleId(0x00020300), "2.3.0");
    EXPECT_EQ(h::BundleId(0x00FF0102), "255.1.2");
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
    EXPECT_EQ(begun.platform, h::ThisPlatform());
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
    // The cuts run from one byte to all but the final newline. Zero bytes would leave no second
    // line to name, and the full size would be no cut.
    for (size_t kept = 1; kept < written.size(); ++kept) {
        SCOPED_TRACE("a write cut after " + std::to_string(kept) + " of " +
                     std::to_string(written.size()) + " bytes");
        Spit(path, first_line + written.substr(0, kept));
        h::ReadResult read = h::Read(path);
        // Even a cut that lost nothing but the newline counts as torn at this point: a last line
        // without its newline is not read, however complete it looks.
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
            // Once the append has ended the fragment with a newline, it is no longer torn but a
            // finished line that fails its check. Either reason will do here, as the test does not
            // tie the cut's position to one of them.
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
    // Forty bytes end well before the check, so this fragment is named no-check as soon as a
    // newline ends it.
    const std::string fragment = h::ToJsonLine(Sample(9)).substr(0, 40);
    // Append first writes a newline when the file does not end with one, so the bytes of a
    // repairing append begin with it.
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
        // Two entries are usual, but when the cut took only the last newline, the next append
        // completes Sample(2) too and three are read. Hence the lower bound and the look at the
        // first and last entry.
        ASSERT_GE(read.entries.size(), 2u);
        EXPECT_EQ(read.entries.front(), first);
        EXPECT_EQ(read.entries.back(), Sample(3));
        for (const h::Skipped& s : read.skipped) {
            EXPECT_NE(s.why, "torn");
        }
    }
}

// Damages one byte at a time in the middle one of three lines, its newline included, and requires
// that the line before it still reads and that the damaged one never does.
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
    // 0x01 changes the lowest bit and 0xFF takes ASCII out of its range. 0x20 swaps the case of a
    // letter: a hex letter in the check keeps its value that way, so the line fails only if
    // upper-case digits are refused.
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
        {"an outcome that is no string", replaced("\"finished\"", "7"), "not-an-entry",
         "'outcome' is of the wrong type"},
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

// A newer tool's ids of program, platform, kind, update and outcome: the
// line is read, each id kept as it is, and written out again as it was.
TEST(HistoryRead, ANewerToolsIdsAreKeptAsTheyAre) {
    const std::string good = h::ToJsonLine(Sample(1));
    struct Case {
        const char* member;
        const char* known;
        const char* newer;
    };
    const Case cases[] = {
        {"program", "lumo-update-cli", "lumo-update-service"},
        {"platform", "linux", "macos"},
        {"kind", "update", "verify"},
        {"update", "full", "bootloader-only"},
        {"outcome", "finished", "cancelled"},
    };
    TempFolder folder;
    const std::string path = folder / "history.jsonl";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.member);
        const std::string from = std::string("\"") + c.member + "\":\"" + c.known + "\"";
        const std::string to = std::string("\"") + c.member + "\":\"" + c.newer + "\"";
        std::string body = good.substr(0, good.size() - 18);
        body.replace(body.find(from), from.size(), to);
        Spit(path, Checked(body) + '\n');
        const h::ReadResult read = h::Read(path);
        ASSERT_TRUE(read.skipped.empty()) << read.skipped.front().detail;
        ASSERT_EQ(read.entries.size(), 1u);
        const h::Entry& e = read.entries.front();
        EXPECT_EQ(e.newer_ids,
                  (std::vector<std::pair<std::string, std::string>>{{c.member, c.newer}}));
        EXPECT_STREQ(e.IdOf(c.member, "known"), c.newer);
        EXPECT_EQ(h::ToJsonLine(e), Checked(body));
    }
}

// ---- a history that cannot be written ---------------------------------------------

// What no platform lets a history be: the Append says so and nothing stops.
TEST(HistoryUnwritable, NotAFolderNotAFileNoPath) {
    TempFolder folder;
    Spit(folder / "a-file", "not a folder");
    fs::create_directory(folder / "a-folder");
    // Three ways to fail: a plain file where a folder is needed, a folder where the file should
    // be, and no path at all. The checks after them make sure that the failed appends left both in
    // place.
    EXPECT_FALSE(h::Append(folder / "a-file/lumo-update/history.jsonl", Sample(1)));
    EXPECT_FALSE(h::Append(folder / "a-folder", Sample(1)));
    EXPECT_FALSE(h::Append("", Sample(1)));
    EXPECT_EQ(Slurp(folder / "a-file"), "not a folder");
    EXPECT_TRUE(fs::is_directory(folder / "a-folder"));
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
    // The fill leaves exactly line_size bytes free, so the next append brings the file to
    // kMaxFileBytes. The bound is inclusive: a file of just that size stays where it is.
    Spit(path, LinesFilling(h::kMaxFileBytes - line_size, 1, first_batch));
    ASSERT_TRUE(h::Append(path, fits));
    first_batch.push_back(fits);
    EXPECT_EQ(fs::file_size(path), h::kMaxFileBytes);
    EXPECT_FALSE(fs::exists(rotated));

    // One byte past it: the file moves, the line starts a new one.
    const std::string before_move = Slurp(path);
    // The move comes before the write, so the line that would have crossed the bound is not in the
    // moved file but is the first of the new one.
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
    // The entries of first_batch are gone with the replaced file: a history spans two files at the
    // most, and the older of them is read first.
    expected = second_batch;
    expected.push_back(Sample(900003));
    EXPECT_EQ(read.entries, expected);
    EXPECT_TRUE(read.skipped.empty());
    // A torn line moves with its file and is named where it is.
    Spit(path, Slurp(path) + "{\"v\":1,\"ti");
    Spit(rotated, Slurp(rotated) + "{\"v\":1");
    read = h::Read(path);
    ASSERT_EQ(read.skipped.size(), 2u);
    // The moved file comes first here as well. Its line number depends on how many lines the fill
    // took, so it is not compared, whereas history.jsonl holds one entry and its torn line is
    // number 2.
    EXPECT_EQ(read.skipped[0].file, "history.1.jsonl");
    EXPECT_EQ(read.skipped[0].why, "torn");
    EXPECT_EQ(read.skipped[1], (h::Skipped{"history.jsonl", 2, "torn", ""}));
}

// ---- reading what is there ------------------------------------------------------------

TEST(HistoryRead, MissingFilesAreAnEmptyHistoryAndAFolderIsNamed) {
    TempFolder folder;
    EXPECT_TRUE(h::Read(folder / "nothing/history.jsonl").entries.empty());
    EXPECT_TRUE(h::Read(folder / "nothing/history.jsonl").skipped.empty());
    fs::create_directory(folder / "history.jsonl");
    const h::ReadResult read = h::Read(folder / "history.jsonl");
    EXPECT_EQ(read.skipped, (std::vector<h::Skipped>{{"history.jsonl", 0, "unreadable", ""}}));
}

// ---- the last lines, and the ids ---------------------------------------------------------

TEST(HistoryRead, TheLastLinesForASupportReport) {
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

// Each enum's one table, both ways: every value has its id, and every id
// reads back as its value.
template <typename E> void ExpectBothWays(const std::vector<std::pair<E, const char*>>& table) {
    for (const auto& [value, id] : table) {
        EXPECT_STREQ(h::Id(value), id);
        E read{};
        EXPECT_TRUE(h::FromId(id, read)) << id;
        EXPECT_EQ(read, value) << id;
    }
    E untouched = table.front().first;
    EXPECT_FALSE(h::FromId("exploded", untouched));
    EXPECT_FALSE(h::FromId("", untouched));
    EXPECT_EQ(untouched, table.front().first);
}

TEST(HistoryIds, EveryValueHasTheFilesWordAndBack) {
    ExpectBothWays<h::Program>(
        {{h::Program::Window, "lumo-update"}, {h::Program::CommandLine, "lumo-update-cli"}});
    ExpectBothWays<h::Platform>({{h::Platform::Linux, "linux"}, {h::Platform::Windows, "windows"}});
    ExpectBothWays<h::Kind>({{h::Kind::Search, "search"}, {h::Kind::Update, "update"}});
    ExpectBothWays<h::Decision>({{h::Decision::Nothing, "nothing"},
                                 {h::Decision::Application, "application"},
                                 {h::Decision::Full, "full"}});
    ExpectBothWays<h::Outcome>({{h::Outcome::Finished, "finished"},
                                {h::Outcome::Failed, "failed"},
                                {h::Outcome::Interrupted, "interrupted"},
                                {h::Outcome::Refused, "refused"},
                                {h::Outcome::Found, "found"},
                                {h::Outcome::NotFound, "not-found"}});
}

// ---- the format, byte for byte -------------------------------------------------------

// tests/history/lines-written-before-the-split.jsonl was written by Append
// before the history moved into its line and store files: EveryKindOfRun,
// one line each. Scripts read these bytes, so today's writer must write them
// again, and today's reader read them back as the same runs.
TEST(HistoryFormat, TodaysLinesAreTheLinesWrittenBefore) {
    const std::string before = Slurp(LUMO_HISTORY_FIXTURE);
    ASSERT_FALSE(before.empty()) << LUMO_HISTORY_FIXTURE;
    const std::vector<h::Entry> runs = EveryKindOfRun();
    std::string now;
    for (size_t i = 0; i < runs.size(); ++i) {
        const std::string line = h::ToJsonLine(runs[i]) + '\n';
        EXPECT_EQ(line, before.substr(now.size(), line.size())) << "line " << i + 1;
        now += line;
    }
    EXPECT_EQ(now.size(), before.size());

    TempFolder folder;
    const std::string path = folder / "history.jsonl";
    Spit(path, before);
    const h::ReadResult read = h::Read(path);
    EXPECT_TRUE(read.skipped.empty());
    EXPECT_EQ(read.entries, EveryKindOfRun());
}

} // namespace
