// HID report transport: one hidapi call per operation, retried here and
// nowhere else.
#include "lbMain.h"

#include <cstring>

#include "lb_clock.h"
#include "lb_protocol.h"

// hid_write on hidraw is bounded by the kernel: usbhid gives an interrupt-OUT
// transfer USB_CTRL_SET_TIMEOUT (5 s) before it fails the write, which stays
// inside the 10 s an output report may take and leaves nothing pending.
int my_hid_write(hid_device* dev, const unsigned char* report, unsigned length) {
    if (dev == nullptr || report == nullptr) {
        return -1;
    }
    for (int attempt = 0; attempt < lb::kWriteAttempts; ++attempt) {
        if (lb_stop_requested()) {
            return -1;
        }
        const int written = lb_hid_write(dev, report, length);
        if (written < 0) {
            return -1;
        }
        if (static_cast<unsigned>(written) == length) {
            return 0;
        }
        LB_SLEEP(lb::kWriteRetryPauseMs);
    }
    return -1;
}

int my_hid_send_feature_report(hid_device* dev, const unsigned char* report, unsigned length) {
    if (dev == nullptr || report == nullptr) {
        return -1;
    }
    for (int attempt = 0; attempt < lb::kSendAttempts; ++attempt) {
        if (lb_stop_requested()) {
            return -1;
        }
        const int sent = lb_hid_send_feature_report(dev, report, length);
        if (sent < 0) {
            return -1;
        }
        if (static_cast<unsigned>(sent) == length) {
            // The adapter needs a moment before it takes the next transfer.
            LB_SLEEP(lb::kSendSettlePauseMs);
            return static_cast<int>(length);
        }
        LB_SLEEP(lb::kSendRetryPauseMs);
    }
    LB_SLEEP(lb::kSendGiveUpPauseMs);
    return -1;
}

int my_hid_get_feature_report(hid_device* dev, unsigned char* buffer, unsigned length) {
    if (dev == nullptr || buffer == nullptr || length == 0 || length > lb::kMaxFetchLength) {
        return -1;
    }
    unsigned char copy[lb::kMaxFetchLength] = {};
    std::memcpy(copy, buffer, length);
    const size_t ask = length < lb::kMinFetchAskLength ? lb::kMinFetchAskLength : length;
    const int payload = static_cast<int>(length) - 1;
    const int valid_count = payload + lb::kFetchCountIncludesReportId;

    for (int attempt = 0; attempt < lb::kFetchAttempts; ++attempt) {
        if (lb_stop_requested()) {
            return -1;
        }
        // hidapi may overwrite the report-ID byte; every attempt asks again
        // for the caller's report.
        copy[0] = buffer[0];
        if (lb_hid_get_feature_report(dev, copy, ask) == valid_count) {
            std::memcpy(buffer, copy, length);
            return payload;
        }
        LB_SLEEP(lb::kFetchRetryPauseMs);
    }
    return -1;
}

void LB_SLEEP(unsigned ms) {
    if (ms > lb::kMicrosecondSleepLimitMs) {
        lb::clock().sleep_ms(ms);
    } else {
        lb::clock().sleep_us(ms * 1000u);
    }
}
