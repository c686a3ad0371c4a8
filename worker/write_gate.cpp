#include "write_gate.h"

namespace lumo {

namespace {

WriteVerdict Refused(Refusal refusal, WriteQuestions unanswered = {}) {
    return {WriteGate::Refuse, unanswered, refusal};
}

// What the search itself stands against, before anything is asked.
bool SearchRefuses(const SearchDecision& search, Refusal& refusal) {
    if (search.status == SearchStatus::UseOldTools) {
        refusal = Refusal::OldToolsNeeded;
        return true;
    }
    if (search.status == SearchStatus::PlaceholderFirmware) {
        refusal = Refusal::PlaceholderFirmware;
        return true;
    }
    return false;
}

} // namespace

Images UnderTheWriteRules(Images asked, bool may_write) {
    if (!may_write) {
        return {};
    }
    asked.application = asked.application || asked.bootloader;
    return asked;
}

WriteVerdict DecideWrite(const SearchDecision& search, const WriteContext& context) {
    Refusal refusal = Refusal::None;
    if (SearchRefuses(search, refusal)) {
        return Refused(refusal);
    }
    if (!search.offer_update) {
        return {};
    }
    // After its restart the adapter is looked for at its USB port; where
    // the port is not known, others plugged in could only be told from it by
    // their records, and the update would stop after the marked record
    // should one of them carry its serial.
    if (search.bootloader && context.others_plugged_in && !context.port_known) {
        return Refused(Refusal::RestartNeedsOneAdapter);
    }
    WriteQuestions questions;
    if (!context.allow_older) {
        questions.bundle_downgrade = search.confirm_bundle_downgrade;
        questions.bootloader_downgrade = search.confirm_bootloader_downgrade;
        if (questions.any() && !context.asks_about_older) {
            return Refused(Refusal::Downgrade, questions);
        }
    }
    if (!context.go_ahead) {
        // A script never hangs at a question.
        if (!context.can_ask) {
            return Refused(Refusal::NotConfirmed);
        }
        questions.go_ahead = true;
    }
    if (questions.any()) {
        return {WriteGate::Ask, questions, Refusal::None};
    }
    return {WriteGate::Write, {}, Refusal::None};
}

} // namespace lumo
