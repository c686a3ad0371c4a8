// HID report transport: one hidapi call per operation, retried here and
// nowhere else.
#include "lbMain.h"

#include <cstring>

#include "lb_internal.h"
#include "lb_protocol.h"
#include "lb_retry.h"

namespace {

// A short write is retried; an error ends at once.
const lb::RetryPlan kWritePlan{lb::kWriteAttempts, lb::kWriteRetryPauseMs, true, 0, 0};
// A wrong count is retried; an error ends at once; the adapter wants a
// moment after the last attempt too.
const lb::RetryPlan kSendPlan{lb::kSendAttempts, lb::kSendRetryPauseMs, true,
                              lb::kSendGiveUpPauseMs, 0};
// Anything but the whole reply is asked again.
const lb::RetryPlan kFetchPlan{lb::kFetchAttempts, lb::kFetchRetryPauseMs, true, 0, 0};

} // namespace

// hid_write on hidraw is bounded by the kernel: usbhid gives an interrupt-OUT
// transfer USB_CTRL_SET_TIMEOUT (5 s) before it fails the write, which stays
// inside the 10 s an output report may take and leaves nothing pending.
int my_hid_write(hid_device* dev, const unsigned char* report, unsigned length) {
    if (dev == nullptr || report == nullptr) {
        return -1;
    }
    const auto write_once = [&] {
        const int written = lb_hid_write(dev, report, length);
        if (written < 0) {
            return lb::Attempt::Failed;
        }
        return static_cast<unsigned>(written) == length ? lb::Attempt::Succeeded
                                                        : lb::Attempt::Again;
    };
    return lb::retry(kWritePlan, write_once) == lb::Retried::Succeeded ? 0 : -1;
}

int my_hid_send_feature_report(hid_device* dev, const unsigned char* report, unsigned length) {
    if (dev == nullptr || report == nullptr) {
        return -1;
    }
    const auto send_once = [&] {
        const int sent = lb_hid_send_feature_report(dev, report, length);
        if (sent < 0) {
            return lb::Attempt::Failed;
        }
        return static_cast<unsigned>(sent) == length ? lb::Attempt::Succeeded : lb::Attempt::Again;
    };
    if (lb::retry(kSendPlan, send_once) != lb::Retried::Succeeded) {
        return -1;
    }
    // The adapter needs a moment before it takes the next transfer.
    LB_SLEEP(lb::kSendSettlePauseMs);
    return static_cast<int>(length);
}

int lb::fetch_feature_report(hid_device* dev, unsigned char* buffer, unsigned length,
                             const LeftTheBus& left) {
    if (dev == nullptr || buffer == nullptr || length == 0 || length > lb::kMaxFetchLength) {
        return -1;
    }
    unsigned char copy[lb::kMaxFetchLength] = {};
    std::memcpy(copy, buffer, length);
    const size_t ask = length < lb::kMinFetchAskLength ? lb::kMinFetchAskLength : length;
    const int payload = static_cast<int>(length) - 1;
    const int valid_count = payload + lb::kFetchCountIncludesReportId;

    const auto fetch_once = [&] {
        // hidapi may overwrite the report-ID byte; every attempt asks again
        // for the caller's report.
        copy[0] = buffer[0];
        if (lb_hid_get_feature_report(dev, copy, ask) == valid_count) {
            return lb::Attempt::Succeeded;
        }
        return left && left() ? lb::Attempt::Failed : lb::Attempt::Again;
    };
    if (lb::retry(kFetchPlan, fetch_once) != lb::Retried::Succeeded) {
        return -1;
    }
    std::memcpy(buffer, copy, length);
    return payload;
}

int my_hid_get_feature_report(hid_device* dev, unsigned char* buffer, unsigned length) {
    return lb::fetch_feature_report(dev, buffer, length, nullptr);
}

void LB_SLEEP(unsigned ms) {
    if (ms > lb::kMicrosecondSleepLimitMs) {
        lb::clock().sleep_ms(ms);
    } else {
        lb::clock().sleep_us(ms * 1000u);
    }
}
