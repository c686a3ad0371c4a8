// The search: finds the adapter, reads its configuration and its record,
// and decides what an update would write. It opens the adapter as
// pHidDevice and leaves the record in lb_eeprom_sys_cfg and the decision in
// the update's two flags, for the update job that may follow. No window, no
// text: the reporter is told what happened.
#pragma once

#include <string>
#include <vector>

#include "job_reporter.h"
#include "search_decision.h"

namespace lumo {

struct SearchOptions {
    bool force_app = false;
    bool force_boot = false;
    // Whether this build may write the adapter (FirmwareMayBeWritten), as
    // it was when the search was asked for.
    bool may_write = true;
};

// One adapter on the bus, and the HID entry it is opened by.
struct ListedAdapter {
    std::string path;
    std::string usb_serial;
};

// A USB string (UTF-16 on Windows, UTF-32 elsewhere) as valid UTF-8: a
// surrogate pair joined, a lone surrogate or a value beyond Unicode as
// U+FFFD.
std::string Utf8(const wchar_t* text);

// Every adapter plugged in, one entry each, in the platform's order; the
// same adapters lb_count_adapters counts.
std::vector<ListedAdapter> ListAdapters();

class SearchJob {
  public:
    SearchJob(JobReporter& reporter, const SearchOptions& options);

    // The window's search: the one adapter plugged in; several are refused.
    // 0 when an update is offered, -1 otherwise.
    int SearchDevice();
    // The same search of the adapter at `path`, whatever else is plugged in.
    int SearchDeviceAt(const std::string& path);

    const JobOutcome& outcome() const { return outcome_; }

  private:
    int Search(const std::string* path);
    bool ReadAdapter(const std::string* path, SearchReading& reading);
    bool FindTheOneAdapter();
    bool OpenAdapterAt(const std::string& path);
    bool Fail(Outcome outcome, FailReason reason, Refusal refusal = Refusal::None);

    JobReporter& reporter;
    SearchOptions options;
    JobOutcome outcome_;
    bool record_kept_ = false; // the adapter's bootloader keeps a record
};

} // namespace lumo
