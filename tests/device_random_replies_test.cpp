// A hostile adapter: every count and byte it returns is random. The library
// must end each operation in its result, inside its buffers (the sanitizer
// build watches that) and inside its time bounds.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "sim_fixture.h"

namespace {

using lumo_test::SimTest;
using sim::Call;

class RandomRepliesTest : public SimTest {};

TEST_F(RandomRepliesTest, SearchPathAndImageTransferSurviveGarbage) {
    for (uint32_t seed = 1; seed <= 40; ++seed) {
        SCOPED_TRACE(seed);
        std::mt19937 rng(seed);
        sim::set_reply_override([&rng](Call call, uint8_t* data, size_t length) -> int {
            std::uniform_int_distribution<int> pick(0, 9);
            switch (call) {
            case Call::Enumerate:
                return pick(rng) % 3; // 0, 1 or 2 adapters listed
            case Call::Open:
                return pick(rng) != 0;
            case Call::GetFeature: {
                const int r = pick(rng);
                const int count = r < 2 ? -1 : r < 5 ? int(length) : int(rng() % (length + 1));
                for (size_t i = 0; i < length; ++i) {
                    data[i] = static_cast<uint8_t>(rng());
                }
                return count;
            }
            default: {
                const int r = pick(rng);
                return r == 0 ? -1 : r == 1 ? int(rng() % (length + 1)) : int(length);
            }
            }
        });
        const uint64_t start = clock.now_us();
        if (lb_hid_reconnect(&pDevices, &pHidDevice, 0x1FC9, 0x0081) == 0) {
            lb_get_config(pHidDevice, &lb_cfg);
            lb_eeprom_sys_cfg_init(nullptr, 0x20400, 0x0204);
            if (lb_eeprom_sys_cfg_read(pHidDevice) == 0 && lb_eeprom_sys_cfg_check() != 0) {
                lb_eeprom_sys_cfg_init(nullptr, 0x20400, 0x0204);
            }
            HIDLB_SYS_CONFIG cfg{};
            cfg.fwSectorSize = 4096;
            cfg.fwSectorCount = 3;
            std::vector<uint8_t> image(3 * 4096, 0x3C);
            lb_write_user_fw(pHidDevice, image.data(), &cfg, 3, 1);
            uint32_t sum = 0;
            lb_get_chksum(pHidDevice, &sum, &cfg, 3);
            lb_eeprom_sys_cfg_write(pHidDevice);
        }
        // Discovery 1 s, two fetches 1 s each, 192 + 2 writes of at most
        // 50 ms, three sends of at most 52 ms, the EEPROM fetch 1 s.
        EXPECT_LT(clock.now_us() - start, 15'000'000u);
        sim::set_reply_override(nullptr);
        if (pHidDevice != nullptr) {
            hid_close(pHidDevice);
            pHidDevice = nullptr;
        }
    }
}

} // namespace
