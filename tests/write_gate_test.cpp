// The write gate as a table: what the search decided and what the front end
// knows, and whether it writes, asks (which questions) or refuses (why).
#include <gtest/gtest.h>

#include "write_gate.h"

namespace {

using lumo::DecideWrite;
using lumo::Refusal;
using lumo::WriteContext;
using lumo::WriteGate;
using S = SearchStatus;
using G = WriteGate;
using R = Refusal;

// Rows are filled by position, so the order of the fields is the order of the columns. Most
// neighbours are bools: a field put in between, or two swapped, would still compile and shift the
// meaning of the rows without a word. A new input belongs at the end with a default, as port_known
// has.
struct Row {
    const char* what;
    // The search.
    S status;
    // Feeds both offer_update and app in DecisionOf, so a row cannot offer an update that leaves
    // the application out.
    bool offer;
    bool bootloader;
    bool older_bundle;
    bool older_boot;
    // The front end.
    bool allow_older;
    // Not the same as can_ask. The window rows set this one and leave can_ask false: older
    // firmware then gives Ask. A terminal row has can_ask alone, and older firmware without
    // allow_older is refused with Downgrade there, although a question could be put.
    bool asks_about_older;
    bool go_ahead;
    // Counts only while go_ahead is false: with it the gate is Ask for the go-ahead, without it
    // Refuse with NotConfirmed.
    bool can_ask;
    // Stands in the way only of an update with the bootloader, which restarts the adapter. The
    // application alone is written beside others, and so is the full update once port_known is
    // true.
    bool others;
    // The verdict.
    G gate;
    // Compared on refused rows too. A Downgrade refusal is expected to carry the question that
    // stood in the way, so Refuse with ask_bundle true is no slip in the table.
    bool ask_bundle;
    bool ask_boot;
    bool ask_go_ahead;
    // None in each row whose gate is not Refuse. Where several reasons apply, the rows fix the
    // order: RestartNeedsOneAdapter, then Downgrade, then NotConfirmed.
    R refusal;
    // The front end: the adapter's USB port is known (last, so that the
    // rows without it need not say it).
    bool port_known = false;
};

// The status for rows that turn on something other than the status; a short name keeps the columns
// readable.
constexpr S kAgain = S::NewestUpdateAgain;

// Columns: status, offer, bootloader, older bundle, older bootloader |
// allow older, asks about older, go ahead, can ask, others | gate, ask
// bundle, ask bootloader, ask go ahead, refusal.
const Row kRows[] = {
    // The command line.
    {"--yes, application", kAgain, true, false, false, false, false, false, true, false, false,
     G::Write, false, false, false, R::None},
    {"--yes, full update", kAgain, true, true, false, false, false, false, true, false, false,
     G::Write, false, false, false, R::None},
    {"a terminal, no --yes: the go-ahead asked", kAgain, true, false, false, false, false, false,
     false, true, false, G::Ask, false, false, true, R::None},
    {"no terminal, no --yes", kAgain, true, false, false, false, false, false, false, false, false,
     G::Refuse, false, false, false, R::NotConfirmed},
    {"nothing offered", S::NewestNothingToDo, false, false, false, false, false, false, true, true,
     false, G::NothingToDo, false, false, false, R::None},
    {"nothing offered, others plugged in", S::NewestNothingToDo, false, false, false, false, false,
     false, false, false, true, G::NothingToDo, false, false, false, R::None},
    {"old tools", S::UseOldTools, false, false, false, false, false, false, true, true, false,
     G::Refuse, false, false, false, R::OldToolsNeeded},
    {"placeholder build", S::PlaceholderFirmware, false, false, false, false, true, false, true,
     true, true, G::Refuse, false, false, false, R::PlaceholderFirmware},
    {"full update beside others", kAgain, true, true, false, false, false, false, true, true, true,
     G::Refuse, false, false, false, R::RestartNeedsOneAdapter},
    {"application update beside others", kAgain, true, false, false, false, false, false, true,
     true, true, G::Write, false, false, false, R::None},
    // The restart finds the adapter again at its port, whatever else is
    // plugged in.
    {"full update beside others, its port known", kAgain, true, true, false, false, false, false,
     true, true, true, G::Write, false, false, false, R::None, true},
    {"full update beside others, its port known, older bundle", S::AdapterNewer, true, true, true,
     false, false, false, true, true, true, G::Refuse, true, false, false, R::Downgrade, true},
    {"restart beside others comes before the downgrade", S::AdapterNewer, true, true, true, false,
     false, false, true, true, true, G::Refuse, false, false, false, R::RestartNeedsOneAdapter},
    {"older bundle without --allow-older", S::AdapterNewer, true, true, true, false, false, false,
     true, true, false, G::Refuse, true, false, false, R::Downgrade},
    {"older bundle and bootloader without --allow-older", S::AdapterNewer, true, true, true, true,
     false, false, true, true, false, G::Refuse, true, true, false, R::Downgrade},
    {"older bootloader alone without --allow-older", kAgain, true, true, false, true, false, false,
     false, false, false, G::Refuse, false, true, false, R::Downgrade},
    {"downgrade refused before the missing terminal", S::AdapterNewer, true, true, true, false,
     false, false, false, false, false, G::Refuse, true, false, false, R::Downgrade},
    {"--allow-older --yes", S::AdapterNewer, true, true, true, true, true, false, true, false,
     false, G::Write, false, false, false, R::None},
    {"--allow-older on a terminal: the go-ahead asked", S::AdapterNewer, true, true, true, true,
     true, false, false, true, false, G::Ask, false, false, true, R::None},
    {"--allow-older, no terminal", S::AdapterNewer, true, true, true, false, true, false, false,
     false, false, G::Refuse, false, false, false, R::NotConfirmed},
    // The window: its boxes ask about older firmware, the press goes ahead.
    {"window, application", kAgain, true, false, false, false, false, true, true, false, false,
     G::Write, false, false, false, R::None},
    {"window, older bundle asked", S::AdapterNewer, true, true, true, false, false, true, true,
     false, false, G::Ask, true, false, false, R::None},
    {"window, both asked in order", S::AdapterNewer, true, true, true, true, false, true, true,
     false, false, G::Ask, true, true, false, R::None},
    {"window, older bootloader asked", S::Unfinished, true, true, false, true, false, true, true,
     false, false, G::Ask, false, true, false, R::None},
    {"window, placeholder build", S::PlaceholderFirmware, false, false, false, false, false, true,
     true, false, false, G::Refuse, false, false, false, R::PlaceholderFirmware},
};

// Builds the search's half of the input. Versions are not set: the rows give the outcome of the
// comparison as the two confirm flags, so a row's what text is the only place that calls the
// firmware older.
SearchDecision DecisionOf(const Row& row) {
    SearchDecision d;
    d.status = row.status;
    d.offer_update = row.offer;
    d.bootloader = row.bootloader;
    d.app = row.offer;
    d.confirm_bundle_downgrade = row.older_bundle;
    d.confirm_bootloader_downgrade = row.older_boot;
    return d;
}

WriteContext ContextOf(const Row& row) {
    WriteContext c;
    c.allow_older = row.allow_older;
    c.asks_about_older = row.asks_about_older;
    c.go_ahead = row.go_ahead;
    c.can_ask = row.can_ask;
    c.others_plugged_in = row.others;
    // Rows that end at the refusal leave this false through the field's default. That is the whole
    // difference between "full update beside others", refused, and the same row with its port
    // known, written.
    c.port_known = row.port_known;
    return c;
}

TEST(WriteGate, Table) {
    for (const Row& row : kRows) {
        SCOPED_TRACE(row.what);
        const lumo::WriteVerdict v = DecideWrite(DecisionOf(row), ContextOf(row));
        // EXPECT and not ASSERT, so one wrong part hides neither the other four nor the rows after
        // it; the trace above names the row.
        EXPECT_EQ(v.gate, row.gate);
        EXPECT_EQ(v.questions.bundle_downgrade, row.ask_bundle);
        EXPECT_EQ(v.questions.bootloader_downgrade, row.ask_boot);
        EXPECT_EQ(v.questions.go_ahead, row.ask_go_ahead);
        EXPECT_EQ(v.refusal, row.refusal);
    }
}

// The images' rules hold whatever asked for them.
TEST(WriteGate, ImagesUnderTheRules) {
    // Two rules show in the rows. A bootloader asked for alone brings the application with it:
    // {true, false} with may_write becomes {true, true}. Without may_write nothing is left of what
    // was asked. The one combination not listed is nothing asked and nothing allowed.
    const struct {
        bool bootloader, application, may_write, bootloader_after, application_after;
    } rows[] = {
        {false, false, true, false, false}, {false, true, true, false, true},
        {true, false, true, true, true},    {true, true, true, true, true},
        {true, true, false, false, false},  {false, true, false, false, false},
        {true, false, false, false, false},
    };
    for (const auto& row : rows) {
        // Message spells bools out and puts nothing between them: the bootloader alone, with
        // writing allowed, is traced as "truefalsetrue".
        SCOPED_TRACE(::testing::Message() << row.bootloader << row.application << row.may_write);
        const lumo::Images held =
            lumo::UnderTheWriteRules({row.bootloader, row.application}, row.may_write);
        EXPECT_EQ(held.bootloader, row.bootloader_after);
        EXPECT_EQ(held.application, row.application_after);
    }
}

} // namespace
