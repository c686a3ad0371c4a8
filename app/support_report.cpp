#include "support_report.h"

#include <wx/intl.h>
#include <wx/translation.h>

#include "job_texts.h"
#include "translations.h"

namespace lumo {

namespace {

namespace h = history;

// The serial as the window shows it (ISO 8859-1), except that a byte that
// would break or hide the line (a control character, '\') shows as \xNN.
wxString ShownSerial(const std::string& serial) {
    wxString shown;
    for (const char c : serial) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || (byte >= 0x7F && byte < 0xA0) || byte == '\\') {
            shown += wxString::Format("\\x%02x", static_cast<unsigned>(byte));
        } else {
            shown += wxUniChar(static_cast<unsigned>(byte)); // the code point itself
        }
    }
    return shown;
}

// Other values are ASCII, or bytes shown as the window would show them.
wxString Shown(const std::string& value) {
    return wxString(value.data(), wxConvISO8859_1, value.size());
}

wxString OrNotKnown(const std::string& value) {
    return value.empty() ? _("(not known)") : Shown(value);
}

// Each version not known on its own: a damaged record's adapter has a
// bootloader version but no application or firmware one.
wxString VersionsLine(const wxString& format, const std::optional<h::Versions>& versions) {
    const h::Versions known = versions.value_or(h::Versions{});
    return wxString::Format(format, OrNotKnown(known.bootloader), OrNotKnown(known.application),
                            OrNotKnown(known.bundle));
}

wxString OutcomeText(h::Outcome outcome) {
    switch (outcome) {
    case h::Outcome::Failed:
        return _("Update Failed");
    case h::Outcome::Finished:
        return _("Finished");
    default:
        return h::Id(outcome);
    }
}

// What the run says in this tool's words; a newer tool's outcome as it is.
wxString OutcomeText(const h::Entry& run) {
    const char* newer = run.IdOf("outcome", nullptr);
    return newer != nullptr ? Shown(newer) : OutcomeText(run.outcome);
}

wxString ImagesText(const std::vector<std::string>& images) {
    if (images.empty()) {
        return _("(none)");
    }
    wxString text;
    for (const std::string& image : images) {
        text += (text.empty() ? "" : ", ") + Shown(image);
    }
    return text;
}

// A step's or a reason's words, as the history command says them; an id this
// tool does not know, as it is.
wxString IdText(const std::string& id, wxString (*words)(const std::string&)) {
    return id.empty() ? _("(not known)") : words(id);
}

} // namespace

wxString SupportReport(const h::Entry& run, const std::vector<std::string>& history_lines,
                       const RecordingNote& recording) {
    wxString report;
    auto line = [&report](const wxString& text) { report += text + "\n"; };
    line(_("Lumo Update support report"));
    // TRANSLATORS: the program's name, its version and the platform, as
    // they are: "lumo-update 2.4.0 on linux".
    line(wxString::Format(_("Tool: %s %s on %s"), Shown(run.IdOf("program", h::Id(run.program))),
                          Shown(run.tool_version),
                          Shown(run.IdOf("platform", h::Id(run.platform)))));
    line(wxString::Format(_("Time (UTC): %s"), Shown(run.time)));
    line(OutcomeText(run));
    line(wxString::Format(_("Adapter: serial %s, USB path %s"),
                          run.serial.empty() ? _("(not known)") : ShownSerial(run.serial),
                          OrNotKnown(run.path)));
    // TRANSLATORS: the adapter's versions before the update: "0x0201",
    // "2.3", "2.3.0".
    line(VersionsLine(_("Before: bootloader %s, application %s, firmware %s"), run.before));
    line(VersionsLine(_("After: bootloader %s, application %s, firmware %s"), run.after));
    line(wxString::Format(_("Images written: %s"), ImagesText(run.images)));
    // TRANSLATORS: the step of the update that failed, e.g. "Restarting the
    // adapter".
    line(wxString::Format(_("Failed at: %s"), IdText(run.step, texts::HistoryStepText)));
    line(wxString::Format(_("Why: %s"), run.reason.empty()
                                            ? _("(not known)")
                                            : texts::HistoryWhyText(run.reason, run.detail)));
    // TRANSLATORS: how long the update took, in seconds: "41.3".
    line(wxString::Format(_("Took %s s"), texts::SecondsText(run.milliseconds)));
    if (!recording.file_name.empty()) {
        const wxString name = wxString::FromUTF8(recording.file_name);
        // TRANSLATORS: %s is the name of the file the adapter's session was
        // recorded into, to be sent with this report.
        line(recording.written
                 ? wxString::Format(_("Recording of the adapter's session: %s"), name)
                 : wxString::Format(_("Recording asked for, but it could not be written: %s"),
                                    name));
    }
    line(_("Last lines of the history:"));
    for (const std::string& history_line : history_lines) {
        line(Shown(history_line));
    }
    // The catalog's phrase breaks are for the window's wrapping: in a ticket
    // or a mail an invisible character would break a search for the phrase.
    // (The values hold none: they are ASCII or ISO 8859-1.)
    return WithoutPhraseBreaks(report);
}

} // namespace lumo
