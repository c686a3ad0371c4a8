// The search: finds the adapter, reads its configuration and its record,
// and decides what an update would write. It opens the adapter as
// pHidDevice and leaves the record in lb_eeprom_sys_cfg and the decision in
// the update's two flags, for the update job that may follow. No window, no
// text: the reporter is told what happened.
#pragma once

#include <memory>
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
    // The program's name, as another run that finds the adapter locked is told.
    std::string program = "lumo-update";
};

// One adapter on the bus, and the HID entry it is opened by.
struct ListedAdapter {
    std::string path;
    std::string usb_serial;
    std::string port; // empty: the platform cannot tell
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
    // The adapter's lock, held from the search on, for the update that
    // follows to keep; null when the search did not take it.
    std::unique_ptr<AdapterLock> TakeLock() { return std::move(lock); }

  private:
    bool Lock(const std::string& path);
    int Search(const std::string* path);
    bool ReadAdapter(const std::string* path, SearchReading& reading);
    bool FindTheOneAdapter();
    bool OpenAdapterAt(const std::string& path);
    bool Fail(Outcome outcome, FailReason reason, Refusal refusal = Refusal::None);

    JobReporter& reporter;
    SearchOptions options;
    JobOutcome outcome_;
    std::unique_ptr<AdapterLock> lock;
    bool record_kept_ = false; // the adapter's bootloader keeps a record
};

} // namespace lumo
