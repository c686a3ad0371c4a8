// The update job: brings the adapter the last search opened to the firmware
// the tool carries, acting on the search's two decision flags. No window,
// no text: the reporter is told the progress, the restart's wait and the
// result.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "job_reporter.h"
#include "lbMain.h"

// What the update writes, and nothing else decides it: the search's
// decision, which the search leaves here (LeaveForTheUpdate) and each
// image's write clears. The update job holds them to the write rules
// (UnderTheWriteRules) whatever set them. Kept in the calling thread's
// device context (lb_context), beside the adapter they are about.
#define app_need_update (lb_current_context().app_flag)
#define bootloader_need_update_by_bundle_fw (lb_current_context().bootloader_flag)

namespace lumo {

// Sets the two flags from a search's decision; none clears them, as every
// search does before it decides.
void LeaveForTheUpdate(const SearchDecision* decision);

class UpdateJob {
  public:
    // `search`: the outcome of the search before this update, whose adapter
    // facts the update's outcome carries on (what is written comes from the
    // flags above); without it, the job takes the facts from the records
    // the search left.
    explicit UpdateJob(JobReporter& reporter, const JobOutcome* search = nullptr);
    virtual ~UpdateJob() = default;
    UpdateJob(const UpdateJob&) = delete;
    UpdateJob& operator=(const UpdateJob&) = delete;

    // 0 when the update finished, -1 otherwise (nothing to do, no device
    // handle, any failure, a stop request).
    int Entry_Update();
    virtual int WriteAesFwImgCommon(const unsigned char* image, uint32_t size,
                                    uint32_t expected_chksum);

    const JobOutcome& outcome() const { return outcome_; }

    // The lock the search took, kept to the end of the update; without one
    // the update takes its own for `program` (a refusal if another run
    // holds it).
    void KeepLock(std::unique_ptr<AdapterLock> taken) { lock = std::move(taken); }
    std::string program = "lumo-update";

    int progress = 0;

  private:
    void HoldTheFlagsToTheWriteRules();
    int UpdateBootloader();
    int UpdateApplication();
    void Begin(UpdateStep step);
    void Advance();
    void TellProgress();
    int Finish(int result);
    int Succeed();
    int Fail(FailReason reason);
    bool Lock();

    JobReporter& reporter;
    JobOutcome outcome_;
    int steps = 0;
    UpdateStep step = UpdateStep::None;
    uint64_t started_ms = 0;
    std::unique_ptr<AdapterLock> lock;
    // The bootloader the adapter gave once found again after its restart.
    std::optional<uint16_t> restarted_boot_version;
};

} // namespace lumo
