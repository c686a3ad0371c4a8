// A hostile adapter: every count, byte and result the simulated adapter
// returns comes from the fuzzer's input. The search path (discovery,
// configuration read, EEPROM read, check and upgrade) and an image transfer
// must end in their results, inside their buffers and inside their time
// bounds, whatever the adapter says.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "image_transfer.h"
#include "lbMain.h"
#include "sim.h"
#include "virtual_clock.h"

namespace {

// Discovery 1 s; configuration fetch 1 s; EEPROM read 1 s; firmware write
// of up to 64 sectors at 50 ms a report (16384 reports); checksum 1.5 s;
// sends 52 ms each. Generous on top.
constexpr uint64_t kBoundUs = 16384ull * 50'000 + 10'000'000;

lumo_test::VirtualClock& virtual_clock() {
    static lumo_test::VirtualClock clock;
    static bool installed = [] {
        lb::set_clock(&clock);
        sim::set_time_source(&clock);
        return true;
    }();
    (void)installed;
    return clock;
}

void release_handles() {
    if (pHidDevice != nullptr) {
        hid_close(pHidDevice);
        pHidDevice = nullptr;
    }
    hid_free_enumeration(pDevices);
    pDevices = nullptr;
}

int hostile_reply(FuzzedDataProvider& in, sim::Call call, uint8_t* data, size_t length) {
    using sim::Call;
    if (in.remaining_bytes() == 0) {
        return call == Call::Enumerate || call == Call::Open ? 0 : -1;
    }
    switch (call) {
    case Call::Enumerate:
        return in.ConsumeIntegralInRange<int>(0, 2);
    case Call::Open:
        return in.ConsumeBool() ? 1 : 0;
    case Call::GetFeature: {
        const int count = in.ConsumeIntegralInRange<int>(-1, static_cast<int>(length));
        const std::vector<uint8_t> bytes = in.ConsumeBytes<uint8_t>(length);
        std::copy(bytes.begin(), bytes.end(), data);
        return count;
    }
    default:
        return in.ConsumeIntegralInRange<int>(-1, static_cast<int>(length));
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    lumo_test::VirtualClock& clock = virtual_clock();
    FuzzedDataProvider in(data, size);
    sim::reset(sim::Scenario{});
    thread_stop = false;
    release_handles();
    lb_cfg = {};
    sim::set_reply_override([&in](sim::Call call, uint8_t* buf, size_t length) {
        return hostile_reply(in, call, buf, length);
    });

    const uint64_t start = clock.now_us();
    if (lb_hid_reconnect(&pDevices, &pHidDevice, 0x1FC9, 0x0081) == 0 && pHidDevice != nullptr &&
        lb_get_config(pHidDevice, &lb_cfg) >= 0) {
        lb_eeprom_sys_cfg_init(pHidDevice, 0x20400, 0x0204);
        if (lb_cfg.bootVersion >= 2 && lb_eeprom_sys_cfg_read(pHidDevice) == 0 &&
            lb_eeprom_sys_cfg_check() != 0) {
            lb_eeprom_sys_cfg_init(pHidDevice, 0x20400, 0x0204);
        }
        static const std::vector<unsigned char> image(12288 + 100, 0xA5);
        transfer_firmware_image(image.data(), static_cast<uint32_t>(image.size()), 0x12345678);
    }
    const uint64_t took = clock.now_us() - start;
    if (took > kBoundUs) {
        std::fprintf(stderr, "the library waited %llu us, past its bound\n",
                     static_cast<unsigned long long>(took));
        std::abort();
    }
    sim::set_reply_override(nullptr);
    release_handles();
    clock.clear_sleeps();
    return 0;
}
