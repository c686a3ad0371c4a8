// The update job: brings the adapter the last search opened to the firmware
// the tool carries, acting on the search's two decision flags. No window,
// no text: the reporter is told the progress, the restart's wait and the
// result.
#pragma once

#include <cstdint>
#include <optional>

#include "job_reporter.h"

// What the update writes, and nothing else decides it: the search's
// decision, which the search leaves here (LeaveForTheUpdate) and each
// image's write clears. The update job holds them to the write rules
// (UnderTheWriteRules) whatever set them.
extern unsigned char app_need_update;
extern unsigned char bootloader_need_update_by_bundle_fw;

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

    JobReporter& reporter;
    JobOutcome outcome_;
    int steps = 0;
    UpdateStep step = UpdateStep::None;
    uint64_t started_ms = 0;
    // The bootloader the adapter gave once found again after its restart.
    std::optional<uint16_t> restarted_boot_version;
};

} // namespace lumo
