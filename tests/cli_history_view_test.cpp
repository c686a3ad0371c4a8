// The `history` command's forms: its --json and the values of its text lines.
#include <gtest/gtest.h>

#include <string>

#include "history_support.h"
#include "history_view.h"
#include "json.h"
#include "json_codec.h"

namespace {

using namespace history_test;
using lumo::cli::Summarize;
using lumo::cli::ToJson;

// The expected JSON is built from the history's own line for the same entry, so the two writers
// can't drift apart unnoticed.
TEST(HistoryView, JsonHoldsEntriesWithoutChecksAndTheSkippedLines) {
    h::ReadResult result;
    result.entries = {Sample(1)};
    result.skipped = {{"history.1.jsonl", 7, "torn", ""},
                      {"history.jsonl", 2, "not-an-entry", "no 'kind'"}};
    const std::string line = h::ToJsonLine(Sample(1));
    // Cuts the last 18 characters, which hold the checks and the closing brace, and closes the
    // object again. If the length of that tail changes, the 18 must change with it.
    const std::string object = line.substr(0, line.size() - 18) + "}";
    EXPECT_EQ(ToJson(result),
              "{\"entries\":[" + object +
                  "],\"skipped\":[{\"file\":\"history.1.jsonl\",\"line\":7,\"why\":\"torn\","
                  "\"detail\":\"\"},{\"file\":\"history.jsonl\",\"line\":2,\"why\":\"not-an-"
                  "entry\",\"detail\":\"no 'kind'\"}]}");
    // An empty history still gives both arrays, so a reader of the JSON need not handle an absent
    // key.
    EXPECT_EQ(ToJson(h::ReadResult{}), "{\"entries\":[],\"skipped\":[]}");
}

TEST(HistoryView, TheTextFormGetsValuesAndIds) {
    h::Entry e = Sample(1);
    // Six bytes: a backslash, a blank, a control byte and one above ASCII among two letters.
    e.serial = std::string("A\\B \x01\xe9", 6);
    e.outcome = h::Outcome::Failed;
    e.step = h::step::kRestart;
    e.reason = h::reason::kAdapterDidNotReturn;
    e.milliseconds = 41250;
    const lumo::cli::Summary s = Summarize(e);
    EXPECT_EQ(s.time, "2026-12-16T23:59:01Z");
    EXPECT_EQ(s.program, "lumo-update-cli");
    EXPECT_EQ(s.newer_kind, "");
    EXPECT_EQ(s.newer_outcome, "");
    EXPECT_EQ(s.kind, h::Kind::Update);
    // The backslash itself is written as \x5c, so a shown \x01 can only come from the byte 0x01
    // and never from four typed characters. Letters and the blank stay as they are.
    EXPECT_EQ(s.serial, "A\\x5cB \\x01\\xe9");
    EXPECT_EQ(s.before, "2.3.0");
    EXPECT_EQ(s.after, "2.4.0");
    EXPECT_EQ(s.outcome, h::Outcome::Failed);
    EXPECT_EQ(s.step, "restart");
    EXPECT_EQ(s.reason, "adapter-did-not-return");
    EXPECT_EQ(s.status, "unfinished");
    EXPECT_EQ(s.milliseconds, 41250u);
    e.milliseconds = 49;
    e.before.reset();
    e.after.reset();
    // An entry without a version before gives an empty string, which the text form can tell from a
    // real version.
    EXPECT_EQ(Summarize(e).before, "");
}

// A newer tool's program, kind and outcome reach the text form as they are.
TEST(HistoryView, ANewerToolsIdsAsTheyAre) {
    h::Entry e = Sample(1);
    // Keyed by the name of the field each id stands in for. The program replaces the summary's own
    // text, while kind and outcome have separate text members beside their enum values.
    e.newer_ids = {
        {"program", "lumo-update-service"}, {"kind", "verify"}, {"outcome", "cancelled"}};
    const lumo::cli::Summary s = Summarize(e);
    EXPECT_EQ(s.program, "lumo-update-service");
    EXPECT_EQ(s.newer_kind, "verify");
    EXPECT_EQ(s.newer_outcome, "cancelled");
    // In the JSON the newer id stands under the usual "kind" key, not under a key of its own.
    EXPECT_NE(ToJson(h::ReadResult{{e}, {}}).find("\"kind\":\"verify\""), std::string::npos);
}

// One string writer for both: the history keeps any byte as its Latin-1
// character so a line stays ASCII; --json keeps UTF-8 text as it is. Control
// bytes, DEL, quotes and backslashes are escaped alike.
TEST(JsonString, TheHistorysBytesAndTheCommandLinesText) {
    struct Case {
        // A std::string with an explicit length, because one case holds a NUL byte that would end
        // a plain literal.
        std::string bytes;
        const char* history;
        const char* command_line;
    };
    const Case cases[] = {
        {"plain", "\"plain\"", "\"plain\""},
        {"q\"b\\", "\"q\\\"b\\\\\"", "\"q\\\"b\\\\\""},
        {"\n\t\r", "\"\\n\\t\\r\"", "\"\\n\\t\\r\""},
        {std::string("\x01\x1f\x7f\x00", 4), "\"\\u0001\\u001f\\u007f\\u0000\"",
         "\"\\u0001\\u001f\\u007f\\u0000\""},
        {"\xc3\xa9\xe2\x80\x8b", "\"\\u00c3\\u00a9\\u00e2\\u0080\\u008b\"",
         "\"\xc3\xa9\xe2\x80\x8b\""},
    };
    for (const Case& c : cases) {
        std::string history;
        // The writer appends to what is already there, hence the new string for each case.
        lumo::json::AppendString(history, c.bytes, lumo::json::NonAscii::Latin1Escape);
        EXPECT_EQ(history, c.history);
        EXPECT_EQ(lumo::cli::JsonString(c.bytes), c.command_line);
    }
}

} // namespace
