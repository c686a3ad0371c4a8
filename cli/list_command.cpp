// `list`: every adapter plugged in, opened by its path, read, decided on
// and closed again; nothing is written.
#include <cstdio>
#include <vector>

#include <wx/translation.h>

#include "adapter_run.h"
#include "commands.h"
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
    const char* text; // the catalog's source
};

Word RecordWord(const JobOutcome& found) {
    if (!found.adapter.record_read) {
        return {"none", wxTRANSLATE("none: the bootloader keeps no record")};
    }
    if (found.adapter.reading.record_damaged) {
        return {"damaged", wxTRANSLATE("damaged")};
    }
    if (lb_eeprom_sys_cfg_unfinished(found.adapter.reading.record)) {
        return {"unfinished", wxTRANSLATE("an update did not finish")};
    }
    return {"sound", wxTRANSLATE("sound")};
}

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

// "0x0201": the bootloader as the adapter reports it.
std::string BootHex(uint16_t boot) {
    char text[8];
    std::snprintf(text, sizeof text, "0x%04x", boot);
    return text;
}

// Versions are known only from a sound or unfinished record.
bool VersionsKnown(const JobOutcome& found) {
    return found.outcome == Outcome::Finished && found.adapter.record_read &&
           !found.adapter.reading.record_damaged;
}

std::string JsonOf(const ListedAdapter& listed, const JobOutcome& found) {
    const bool read = found.outcome == Outcome::Finished;
    const LB_EEPROM_SYS_CFG& record = found.adapter.reading.record;
    std::optional<std::string> serial, boot, app, bundle, record_state;
    if (read) {
        boot = BootHex(found.adapter.reading.boot_version);
        record_state = RecordWord(found).json;
        if (found.adapter.record_read) {
            serial = Utf8(lumo::texts::SerialText(record));
        }
    }
    if (VersionsKnown(found)) {
        app = std::to_string(record.app_ver >> 8) + "." + std::to_string(record.app_ver & 0xFF);
        bundle = Utf8(lumo::texts::BundleText(record.bundle_ver).Mid(1));
    }
    const char* update = read ? UpdateWord(found.decision).json : "nothing";
    using texts::Language;
    std::optional<std::string> port;
    if (!listed.port.empty()) {
        port = listed.port;
    }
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

void ShowAdapter(size_t index, const ListedAdapter& listed, const JobOutcome& found) {
    // Each label a format of its own: languages put their own colon.
    const auto line = [](const wxString& format, const wxString& value) {
        Out("  " + wxString::Format(format, value));
    };
    Out(wxString::Format(_("Adapter %u: %s"), static_cast<unsigned>(index + 1),
                         wxString::FromUTF8(listed.path)));
    line(_("Port: %s"), listed.port.empty() ? wxString(_("not known")) : wxString::FromUTF8(listed.port));
    line(_("Model: %s"), lumo::texts::kModelName);
    if (found.outcome == Outcome::Finished) {
        const LB_EEPROM_SYS_CFG& record = found.adapter.reading.record;
        const uint16_t boot = found.adapter.reading.boot_version;
        line(_("Serial: %s"), SerialOf(found));
        line(_("Bootloader: %s"), lumo::texts::BootText(boot) + " (" + BootHex(boot) + ")");
        if (VersionsKnown(found)) {
            line(_("Application: %s"),
                 wxString::Format("V%d.%d", record.app_ver >> 8, record.app_ver & 0xFF));
            line(_("Bundle: %s"), lumo::texts::BundleText(record.bundle_ver));
        }
        line(_("Record: %s"), wxGetTranslation(RecordWord(found).text));
        line(_("Update: %s"), wxGetTranslation(UpdateWord(found.decision).text));
    }
    const wxString status = lumo::texts::SearchStatusText(found).Strip(wxString::both);
    if (!status.empty()) {
        line(_("Status: %s"), status);
    }
}

} // namespace

ExitStatus RunList(const Arguments& args) {
    const std::vector<ListedAdapter> adapters = ListAdapters();
    std::vector<JobOutcome> found;
    for (const ListedAdapter& listed : adapters) {
        TerminalReporter quiet(false, true);
        SearchJob search(quiet, OptionsOfThisBuild());
        search.SearchDeviceAt(listed.path);
        CloseAdapter();
        found.push_back(search.outcome());
        if (lb_stop_requested()) {
            return kInterrupted;
        }
    }
    if (args.json) {
        std::string json = "{\"adapters\": [";
        for (size_t i = 0; i < adapters.size(); ++i) {
            json += (i == 0 ? "" : ", ") + JsonOf(adapters[i], found[i]);
        }
        Out(wxString::FromUTF8(json + "]}"));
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
    for (const JobOutcome& outcome : found) {
        if (outcome.outcome != Outcome::Finished) {
            return kNoAdapter;
        }
    }
    return kSuccess;
}

} // namespace lumo::cli
