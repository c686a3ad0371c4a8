// `list`: every adapter plugged in, opened by its path, read, decided on
// and closed again; nothing is written.
#include <vector>

#include <wx/translation.h>

#include "adapter_run.h"
#include "commands.h"
#include "history.h"
#include "job_texts.h"
#include "json.h"
#include "lbMain.h"
#include "output.h"
#include "terminal_reporter.h"

namespace lumo::cli {

namespace {

// A value in the listing: its stable English word for scripts, and the
// text a person reads.
struct Word {
    const char* json;
    // Only marked for translation here: whoever shows it passes it through wxGetTranslation.
    const char* text; // the catalog's source
};

Word RecordWord(RecordState record) {
    switch (record) {
    case RecordState::None:
        return {"none", wxTRANSLATE("none: the bootloader keeps no record")};
    case RecordState::Damaged:
        return {"damaged", wxTRANSLATE("damaged")};
    case RecordState::Unfinished:
        return {"unfinished", wxTRANSLATE("an update did not finish")};
    case RecordState::Sound:
        break;
    }
    return {"sound", wxTRANSLATE("sound")};
}

// The offer is tested first, so the bootloader flag counts only with an update on offer:
// offer_update false with bootloader true is still "nothing".
Word UpdateWord(const SearchDecision& d) {
    if (!d.offer_update) {
        return {"nothing", wxTRANSLATE("nothing")};
    }
    if (d.bootloader) {
        return {"full", wxTRANSLATE("the bootloader-update and application images")};
    }
    return {"application", wxTRANSLATE("the application image")};
}

std::string Utf8(const wxString& text) {
    return std::string(text.utf8_str());
}

// Versions are known only from a sound or unfinished record.
bool VersionsKnown(const JobOutcome& found) {
    return found.outcome == Outcome::Finished && found.adapter.versions_known;
}

// What is not known stays an empty optional and comes out as null. A search that did not finish
// leaves serial, bootloader, application, bundle and record null; a finished one fills in
// bootloader and record, and the others as far as they are known.
std::string JsonOf(const ListedAdapter& listed, const JobOutcome& found) {
    const bool read = found.outcome == Outcome::Finished;
    const FirmwareVersions& versions = found.adapter.versions;
    std::optional<std::string> serial, boot, app, bundle, record_state;
    if (read) {
        boot = history::BootloaderId(versions.boot);
        record_state = RecordWord(found.adapter.record).json;
        // Without a record the serial is null; a damaged record still gives one here, though it
        // may give no versions.
        if (found.adapter.record != RecordState::None) {
            serial = Utf8(lumo::texts::SerialText(found.adapter.serial));
        }
    }
    if (VersionsKnown(found)) {
        app = history::ApplicationId(versions.app);
        bundle = history::BundleId(versions.bundle);
    }
    // Never null: an adapter that was not read also says "nothing", and its null record tells it
    // from one that was read and needs no update.
    const char* update = read ? UpdateWord(found.decision).json : "nothing";
    using texts::Language;
    std::optional<std::string> port;
    if (!listed.port.empty()) {
        port = listed.port;
    }
    // The status is asked for in English whatever the user's language, so that scripts can compare
    // it.
    return "{\"path\": " + JsonString(listed.path) + ", \"port\": " + JsonStringOrNull(port) +
           ", \"usb_serial\": " + JsonString(listed.usb_serial) +
           ", \"model\": " + JsonString(lumo::texts::kModelName) +
           ", \"serial\": " + JsonStringOrNull(serial) +
           ", \"bootloader\": " + JsonStringOrNull(boot) +
           ", \"application\": " + JsonStringOrNull(app) +
           ", \"bundle\": " + JsonStringOrNull(bundle) +
           ", \"record\": " + JsonStringOrNull(record_state) +
           ", \"update\": " + JsonString(update) + ", \"status\": " +
           JsonString(Utf8(
               lumo::texts::SearchStatusText(found, Language::English).Strip(wxString::both))) +
           "}";
}

// An adapter that was not read gets its path, port and model, then the status if there is one.
void ShowAdapter(size_t index, const ListedAdapter& listed, const JobOutcome& found) {
    // Each label a format of its own: languages put their own colon.
    const auto line = [](const wxString& format, const wxString& value) {
        // Continued lines are indented by 4, two deeper than the label.
        OutWrapped("  " + wxString::Format(format, value), 4);
    };
    Out(wxString::Format(_("Adapter %u: %s"), static_cast<unsigned>(index + 1),
                         wxString::FromUTF8(listed.path)));
    line(_("Port: %s"),
         listed.port.empty() ? wxString(_("not known")) : wxString::FromUTF8(listed.port));
    line(_("Model: %s"), lumo::texts::kModelName);
    if (found.outcome == Outcome::Finished) {
        const FirmwareVersions& versions = found.adapter.versions;
        line(_("Serial: %s"), SerialOf(found));
        line(_("Bootloader: %s"), lumo::texts::BootLabel(versions.boot) + " (" +
                                      history::BootloaderId(versions.boot) + ")");
        if (VersionsKnown(found)) {
            line(_("Application: %s"), lumo::texts::ApplicationLabel(versions.app));
            line(_("Bundle: %s"), lumo::texts::BundleLabel(versions.bundle));
        }
        line(_("Record: %s"), wxGetTranslation(RecordWord(found.adapter.record).text));
        line(_("Update: %s"), wxGetTranslation(UpdateWord(found.decision).text));
    }
    const wxString status = lumo::texts::CommandLineStatusText(found).Strip(wxString::both);
    if (!status.empty()) {
        line(_("Status: %s"), status);
    }
}

} // namespace

// Searches all adapters before printing anything, so a stop request ends the command with no
// partial listing. Each pass adds one outcome, which keeps found[i] the result of adapters[i]; the
// loops below rely on that.
ExitStatus RunList(const Arguments& args) {
    const std::vector<ListedAdapter> adapters = ListAdapters();
    std::vector<JobOutcome> found;
    for (const ListedAdapter& listed : adapters) {
        // No bar and quiet: progress lines would otherwise mix with the listing or its JSON on the
        // standard output.
        TerminalReporter quiet(false, true);
        SearchJob search(quiet, OptionsOfThisBuild());
        search.SearchDeviceAt(listed.path);
        // Closed before the next adapter is opened. The outcome is held by the job, so it can
        // still be taken afterwards.
        CloseAdapter();
        found.push_back(search.outcome());
        if (lb_stop_requested()) {
            return kInterrupted;
        }
    }
    // With --json and no adapter the output is still a whole object, {"adapters": []}, and the
    // error text is left out; only the exit status tells.
    if (args.json) {
        std::string json = "{\"adapters\": [";
        for (size_t i = 0; i < adapters.size(); ++i) {
            json += (i == 0 ? "" : ", ") + JsonOf(adapters[i], found[i]);
        }
        OutRaw(json + "]}");
    } else if (adapters.empty()) {
        Err(lumo::texts::UnableToConnectText());
    } else {
        for (size_t i = 0; i < adapters.size(); ++i) {
            ShowAdapter(i, adapters[i], found[i]);
        }
    }
    if (adapters.empty()) {
        return kNoAdapter;
    }
    // One adapter that could not be read decides the status for the whole list: with three
    // adapters and the second failing, all three are shown and kNoAdapter is returned.
    for (const JobOutcome& outcome : found) {
        if (outcome.outcome != Outcome::Finished) {
            return kNoAdapter;
        }
    }
    return kSuccess;
}

} // namespace lumo::cli
