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
    // The restart's check finds the adapter again only when it is the one
    // listed: with others plugged in, the update would stop after the
    // marked record.
    if (search.bootloader && context.others_plugged_in) {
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
