// The update, through the real window: what the adapter sees, in order and
// with its pauses; the failure table; stop requests.
#include "gui_fixture.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>

#include "all_Img.h"
#include "job_texts.h"
#include "record_sum.h"
#include "wire.h"

namespace {

using lumo_test::Exchange;
using lumo_test::WindowTest;

constexpr const char* kBothImages = "boot=0x0201;record=default;app_ver=0x0203";
constexpr const char* kOnlyApplication = "record=default;bundle=0x20300;app_ver=0x0203";
// Only the bootloader is old, and the bundle is older too: the record must
// come to the tool's bundle at its first write.
constexpr const char* kBootloaderOld = "boot=0x0201;record=default;bundle=0x20300";
// A second adapter, plugged in while the first one reboots: one of the same
// batch (the same USB serial string), or one with a USB serial of its own.
constexpr const char* kAlike = ";adapter;serial=OTHER;appears_at_reboot";
constexpr const char* kOther = ";adapter;usb_serial=LB0002;serial=OTHER;appears_at_reboot";
// The further adapter is plugged into the first one's port (as after a swap).
constexpr const char* kItsPort = ";port=1-1";

// A valid record whose application is still to be written.
std::string raw_pending() {
    lb_eeprom_sys_cfg_init(nullptr, 0x20400, 0x0204);
    LB_EEPROM_SYS_CFG r = lb_eeprom_sys_cfg;
    r.app_state = LB_EEPROM_APP_STATE_PENDING;
    r.crc = lb_eeprom_sys_cfg_crc(r);
    uint8_t image[64];
    lb_eeprom_sys_cfg_pack(r, image);
    std::string hex = "record=";
    for (uint8_t b : image) {
        hex += wxString::Format("%02x", b).ToStdString();
    }
    return hex;
}

class UpdateTest : public WindowTest {
  protected:
    // Searches (which must offer the update), then forgets the search's
    // exchanges so that the trace holds the update's alone.
    void search_then_update() {
        search();
        ASSERT_TRUE(update_enabled()) << status();
        sim::clear_trace();
        clock.clear_sleeps();
        update();
    }
    std::vector<Exchange> seen() { return lumo_test::exchanges(sim::trace()); }
    static std::vector<Exchange::Kind> kinds(const std::vector<Exchange>& xs) {
        std::vector<Exchange::Kind> out;
        for (const auto& x : xs) {
            out.push_back(x.kind);
        }
        return out;
    }
    static LB_EEPROM_SYS_CFG record_held() {
        const auto e = sim::eeprom();
        LB_EEPROM_SYS_CFG r{};
        lb_eeprom_sys_cfg_unpack(&e[0x0F80], r);
        return r;
    }
    // The adapter's record is valid by a sum counted here from the bytes it
    // received, not by the library's own sum.
    static bool adapter_record_valid() {
        const auto e = sim::eeprom();
        const uint8_t* r = &e[0x0F80];
        return lb::get_le16(&r[0]) == 0xF423 && r[4] == 59 &&
               lb::get_le16(&r[2]) == lumo_test::record_sum(r, r[4]);
    }
    static bool flash_holds(const unsigned char* image, size_t size) {
        const auto flash = sim::flash();
        return flash.size() >= size && std::memcmp(flash.data(), image, size) == 0;
    }
    int gauge() const { return dialog->GetGaugeProgress()->GetValue(); }
    int gauge_range() const { return dialog->GetGaugeProgress()->GetRange(); }

    void expect_finished(int steps) {
        EXPECT_EQ(result(), "Finished");
        EXPECT_EQ(gauge_range(), steps);
        EXPECT_EQ(gauge(), steps);
        EXPECT_FALSE(update_enabled());
        EXPECT_EQ(version(), "Version  : V2.4.0");
        EXPECT_TRUE(serial().StartsWith("Serial ID: "));
    }
    // Every record write is followed by its read-back.
    static void expect_read_back_after_each_record_write(const std::vector<Exchange>& xs) {
        for (size_t i = 0; i < xs.size(); ++i) {
            if (xs[i].kind == Exchange::EepromWrite) {
                ASSERT_LT(i + 1, xs.size());
                EXPECT_EQ(xs[i + 1].kind, Exchange::EepromRead) << "after exchange " << i;
                EXPECT_EQ(xs[i + 1].address, 3968u);
                EXPECT_EQ(xs[i + 1].amount, 64u);
            }
        }
    }
};

using K = Exchange::Kind;

TEST_F(UpdateTest, BothImagesMakeTheNineExchangesInOrder) {
    use(kBothImages);
    search_then_update();
    expect_finished(6);
    EXPECT_EQ(app_need_update, 0);
    EXPECT_EQ(bootloader_need_update_by_bundle_fw, 0);

    const auto xs = seen();
    const std::vector<K> expected = {
        K::FirmwareWrite, K::Checksum,      K::EepromWrite, K::EepromRead,  K::Reboot,
        K::Discovery,     K::ConfigRead,    K::EepromRead,  K::ConfigRead,  K::EepromWrite,
        K::EepromRead,    K::FirmwareWrite, K::Checksum,    K::EepromWrite, K::EepromRead};
    ASSERT_EQ(kinds(xs), expected);
    expect_read_back_after_each_record_write(xs);

    // 1, 2: the bootloader-update image, 3 sectors, then its checksum.
    EXPECT_EQ(xs[0].mode, 3);
    EXPECT_EQ(xs[0].amount, 3u);
    EXPECT_EQ(xs[0].reports, 192);
    EXPECT_EQ(xs[1].amount, 3u);
    EXPECT_GE(xs[1].start_us - xs[0].end_us, 500'000u);
    // 3: the pre-reboot record.
    EXPECT_GE(xs[2].start_us - xs[1].end_us, 100'000u);
    EXPECT_EQ(xs[2].address, 3968u);
    EXPECT_EQ(xs[2].amount, 64u);
    EXPECT_EQ(xs[2].reports, 1);
    EXPECT_EQ(xs[2].record.bundle_ver, 0x20400u);
    EXPECT_EQ(xs[2].record.flags & 3, 3);
    // 4: the reboot, with the guard.
    EXPECT_GE(xs[4].start_us - xs[3].end_us, 100'000u);
    EXPECT_EQ(xs[4].amount, lb::kRebootGuard);
    EXPECT_EQ(xs[4].mode, 3);
    // 5: found again after 2 s, and it answers.
    EXPECT_GE(xs[5].start_us - xs[4].start_us, 2'000'000u);
    // Before anything is written, the record tells that it is the same
    // adapter, and its configuration that it runs the new bootloader.
    EXPECT_EQ(xs[7].address, 3968u);
    EXPECT_EQ(xs[7].amount, 64u);
    // 6: the post-reboot record.
    EXPECT_EQ(xs[9].record.flags & 3, 0);
    EXPECT_EQ(xs[9].record.app_state, 2);
    EXPECT_EQ(xs[9].record.boot_chksum, boot_AesImage_chksum);
    // 7, 8: the application image, 9 sectors, then its checksum.
    EXPECT_GE(xs[11].start_us - xs[10].end_us, 100'000u);
    EXPECT_EQ(xs[11].mode, 3);
    EXPECT_EQ(xs[11].amount, 9u);
    EXPECT_EQ(xs[11].reports, 576);
    EXPECT_EQ(xs[12].amount, 9u);
    EXPECT_GE(xs[12].start_us - xs[11].end_us, 500'000u);
    // 9: the application record.
    EXPECT_EQ(xs[13].record.app_ver, 0x0204);
    EXPECT_EQ(xs[13].record.app_state, 4);
    EXPECT_EQ(xs[13].record.app_blocks, 9);
    EXPECT_EQ(xs[13].record.app_chksum, fw_AesImage_chksum);
    EXPECT_EQ(xs[13].record.boot_chksum, boot_AesImage_chksum);

    EXPECT_TRUE(flash_holds(fw_AesImage, sizeof fw_AesImage));
    const auto bootloader = sim::installed_bootloader();
    ASSERT_EQ(bootloader.size(), sizeof blfw_AesImage);
    EXPECT_EQ(std::memcmp(bootloader.data(), blfw_AesImage, sizeof blfw_AesImage), 0);
    const LB_EEPROM_SYS_CFG held = record_held();
    EXPECT_TRUE(adapter_record_valid());
    EXPECT_EQ(std::memcmp(&held, &xs[13].record, 64), 0);
    EXPECT_EQ(sim::reboots(), 1);
}

TEST_F(UpdateTest, OnlyTheApplicationMakesExchangesSevenToNine) {
    use(kOnlyApplication);
    search_then_update();
    expect_finished(2);
    const auto xs = seen();
    ASSERT_EQ(kinds(xs),
              (std::vector<K>{K::FirmwareWrite, K::Checksum, K::EepromWrite, K::EepromRead}));
    EXPECT_EQ(xs[0].amount, 9u);
    EXPECT_EQ(xs[0].reports, 576);
    EXPECT_EQ(xs[2].record.bundle_ver, 0x20400u);
    EXPECT_EQ(xs[2].record.app_ver, 0x0204);
    EXPECT_EQ(xs[2].record.app_state, 4);
    EXPECT_EQ(xs[2].record.app_blocks, 9);
    EXPECT_EQ(xs[2].record.app_chksum, fw_AesImage_chksum);
    EXPECT_EQ(sim::reboots(), 0);
    EXPECT_TRUE(adapter_record_valid());
    EXPECT_TRUE(flash_holds(fw_AesImage, sizeof fw_AesImage));
    EXPECT_EQ(app_need_update, 0);
    const auto sleeps = clock.sleeps();
    ASSERT_FALSE(sleeps.empty());
    EXPECT_EQ(sleeps.front().duration_us, 100'000u) << "a pause comes before the image";
}

// Both images go to the same flash area from sector 0: an adapter whose
// bootloader alone is old gets the application image after the restart, so
// that the area never ends with the bootloader-update image in it.
TEST_F(UpdateTest, OnlyTheBootloaderOldStillEndsWithTheApplication) {
    use(kBootloaderOld);
    search_then_update();
    expect_finished(6);
    const auto xs = seen();
    ASSERT_EQ(kinds(xs),
              (std::vector<K>{K::FirmwareWrite, K::Checksum, K::EepromWrite, K::EepromRead,
                              K::Reboot, K::Discovery, K::ConfigRead, K::EepromRead, K::ConfigRead,
                              K::EepromWrite, K::EepromRead, K::FirmwareWrite, K::Checksum,
                              K::EepromWrite, K::EepromRead}));
    EXPECT_EQ(xs[0].amount, 3u);
    EXPECT_EQ(xs[2].record.flags & 3, 3);
    EXPECT_EQ(xs[9].record.flags & 3, 0);
    EXPECT_EQ(xs[9].record.app_state, 2) << "the application is still to come";
    EXPECT_EQ(xs[9].record.boot_chksum, boot_AesImage_chksum);
    EXPECT_EQ(xs[11].amount, 9u);
    EXPECT_EQ(xs[13].record.app_state, 4);
    for (size_t i : {2, 9, 13}) {
        EXPECT_EQ(xs[i].record.bundle_ver, 0x20400u) << "the older bundle is replaced at once";
    }
    EXPECT_TRUE(adapter_record_valid());
    EXPECT_EQ(record_held().bundle_ver, 0x20400u);
    EXPECT_EQ(sim::boot_version(), 0x0202);
    EXPECT_TRUE(flash_holds(fw_AesImage, sizeof fw_AesImage)) << "the application is in flash";
}

// The flags a job starts with, however they came to be: the bootloader
// flag alone still brings the application after it.
TEST_F(UpdateTest, ABootloaderFlagAloneStillBringsTheApplication) {
    use("boot=0x0201;record=default");
    search();
    ASSERT_TRUE(update_enabled());
    app_need_update = 0;
    sim::clear_trace();
    update();
    expect_finished(6);
    EXPECT_TRUE(flash_holds(fw_AesImage, sizeof fw_AesImage));
    EXPECT_EQ(record_held().app_state, 4);
}

// A damaged record is written whole and true: every field the tool's own or
// the defaults' zero, the adapter's serial kept, both checksum words. The
// bootloader's self-update, the one step that can leave an adapter unable
// to start, is taken only where the bootloader's version asks for it or the
// user forces it: a current bootloader's checksum word is known.
TEST_F(UpdateTest, ADamagedRecordIsWrittenWholeAndTrue) {
    // The damaged record: checksum one off, and junk in every field.
    uint8_t damaged[64] = {};
    lb::put_le16(&damaged[0], 0xF423);
    damaged[4] = 59;
    damaged[5] = 2;
    lb::put_le16(&damaged[6], 0x0203);
    lb::put_le32(&damaged[8], 0x20300);
    std::memcpy(&damaged[12], "LB2412345678", 12);
    lb::put_le32(&damaged[28], 0xDEADBEEF);
    damaged[32] = 0x84;
    damaged[33] = 7;
    damaged[34] = 33;
    damaged[35] = 0x5A;
    lb::put_le32(&damaged[36], 0xCAFEF00D);
    std::memset(&damaged[40], 0xA5, 24);
    lb::put_le16(&damaged[2], lumo_test::record_sum(damaged, 59) + 1);
    std::string hex = "record=";
    for (uint8_t b : damaged) {
        hex += wxString::Format("%02x", b).ToStdString();
    }

    // What the adapter must hold after the update, byte for byte.
    uint8_t whole[64] = {};
    lb::put_le16(&whole[0], 0xF423);
    whole[4] = 59;
    whole[5] = 2;
    lb::put_le16(&whole[6], 0x0204);
    lb::put_le32(&whole[8], 0x20400);
    std::memcpy(&whole[12], "LB2412345678", 12);
    lb::put_le32(&whole[28], fw_AesImage_chksum);
    whole[33] = 4;
    whole[34] = 9;
    lb::put_le32(&whole[36], boot_AesImage_chksum);
    lb::put_le16(&whole[2], lumo_test::record_sum(whole, 59));

    const struct {
        const char* what;
        std::string scenario;
        bool force_boot;
        int steps;
        int reboots;
        std::vector<K> exchanges;
    } rows[] = {
        {"current bootloader: the application and the record",
         hex,
         false,
         2,
         0,
         {K::FirmwareWrite, K::Checksum, K::EepromWrite, K::EepromRead}},
        {"old bootloader: the full update", hex + ";boot=0x0201", false, 6, 1, {}},
        {"current bootloader, its reinstall forced", hex, true, 6, 1, {}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        use(row.scenario);
        dialog->GetCheckBoxForceBootloader()->SetValue(row.force_boot);
        const int boxes = message_boxes.shown;
        search();
        dialog->GetCheckBoxForceBootloader()->SetValue(false);
        EXPECT_EQ(message_boxes.shown, boxes + 1) << "the damaged record is told";
        EXPECT_EQ(status(), "Firmware is newest, Click 'Update' to update again");
        sim::clear_trace();
        update();
        expect_finished(row.steps);
        EXPECT_EQ(sim::reboots(), row.reboots);
        if (!row.exchanges.empty()) {
            EXPECT_EQ(kinds(seen()), row.exchanges);
        }
        const auto held = sim::eeprom();
        for (size_t i = 0; i < 64; ++i) {
            EXPECT_EQ(held[0x0F80 + i], whole[i]) << "byte " << i << " of the record";
        }
        EXPECT_TRUE(flash_holds(fw_AesImage, sizeof fw_AesImage));
        EXPECT_EQ(sim::boot_version(), 0x0202);
        search();
        EXPECT_EQ(status(), "Firmware is newest, not allow to update again");
    }
}

TEST_F(UpdateTest, UnknownFlagBitsAndReservedBytesReachTheAdapterAsRead) {
    LB_EEPROM_SYS_CFG r{};
    lb_eeprom_sys_cfg_init(nullptr, 0x20400, 0x0203);
    r = lb_eeprom_sys_cfg;
    r.flags = 0x84;
    r.reserved = 0x5A;
    for (size_t i = 0; i < sizeof r.reserved2; ++i) {
        r.reserved2[i] = static_cast<uint8_t>(0xC0 + i);
    }
    r.crc = lb_eeprom_sys_cfg_crc(r);
    uint8_t image[64];
    lb_eeprom_sys_cfg_pack(r, image);
    std::string hex;
    for (uint8_t b : image) {
        hex += wxString::Format("%02x", b).ToStdString();
    }
    use(std::string(kBootloaderOld) + ";record=" + hex + ";app_ver=0x0203");
    search_then_update();
    expect_finished(6);
    int writes = 0;
    for (const Exchange& x : seen()) {
        if (x.kind != K::EepromWrite) {
            continue;
        }
        ++writes;
        EXPECT_EQ(x.record.flags & 0xFC, 0x84) << "write " << writes;
        EXPECT_EQ(x.record.reserved, 0x5A);
        EXPECT_EQ(std::memcmp(x.record.reserved2, r.reserved2, sizeof r.reserved2), 0);
    }
    EXPECT_EQ(writes, 3);
    EXPECT_NE(r.reserved2[23], 0) << "the last covered byte is not zero";
    EXPECT_TRUE(adapter_record_valid());
}

struct FailureRow {
    const char* what;
    std::string scenario;
    int gauge;
    int record_writes; // record writes that reached the adapter
    int reboots;
    int app_flag_after;
    int boot_flag_after;
    int mark_held; // -1: record as found; 0/1: pre-reboot mark in the adapter's record
    // A restart not confirmed: what the status says was seen.
    lumo::RestartFailure restart = lumo::RestartFailure::None;
};

TEST_F(UpdateTest, FailureTable) {
    using R = lumo::RestartFailure;
    const std::string both = kBothImages, app = kOnlyApplication;
    const FailureRow rows[] = {
        {"bootloader image transfer failed", both + ";fault=fw_data:fail:10", 1, 0, 0, 1, 1, -1},
        {"bootloader checksum mismatch", both + ";bad_checksum", 1, 0, 0, 1, 1, -1},
        {"bootloader checksum unanswered", both + ";fault=checksum:fail:0:all", 1, 0, 0, 1, 1, -1},
        {"pre-reboot write failed", both + ";fault=eeprom_data:fail", 2, 0, 0, 1, 0, -1},
        {"adapter not found again", both + ";no_return", 2, 1, 1, 1, 0, 1, R::NotFound},
        // The reboot did not happen: no success may be reported for it.
        {"reboot ignored: guard not accepted", both + ";guard=0x12345678", 2, 1, 0, 1, 0, 1,
         R::StillAnswering},
        {"reboot ignored: firmware busy", both + ";ignores_reboot", 2, 1, 0, 1, 0, 1,
         R::StillAnswering},
        {"reboot accepted, but the adapter answers past the 10 s bound", both + ";linger_ms=20000",
         2, 1, 1, 1, 0, 1, R::StillAnswering},
        // Another adapter must never receive this one's record or images,
        // not even one plugged into its port.
        {"another adapter takes its port during a slow reboot",
         both + ";reboot_ms=5000" + kOther + kItsPort, 2, 1, 1, 1, 0, 1, R::SerialDiffers},
        {"one of its batch takes its port during a slow reboot",
         both + ";reboot_ms=5000" + kAlike + kItsPort, 2, 1, 1, 1, 0, 1, R::SerialDiffers},
        {"both back at its port, one batch's USB serial string", both + kAlike + kItsPort, 2, 1, 1,
         1, 0, 1, R::SeveralAdapters},
        {"another adapter at its port is listed first once both are back",
         both + kOther + kItsPort + ";listed_first", 2, 1, 1, 1, 0, 1, R::SeveralAdapters},
        {"no USB serials, another adapter's record serial at its port",
         both + ";usb_serial=;reboot_ms=5000" + kOther + kItsPort, 2, 1, 1, 1, 0, 1,
         R::SerialDiffers},
        {"the identity read fails", both + ";fault=eeprom_read:fail:2:all", 2, 1, 1, 1, 0, 1,
         R::ReadsTimedOut},
        // A restart shows only by evidence: the bootloader version the image
        // brings, or, where the version cannot tell, an old handle that
        // stays dead.
        {"reboot ignored, and silent for a while when first asked",
         both + ";guard=0x12345678;silent_ms=3000", 2, 1, 0, 1, 0, 1, R::OtherBootloader},
        {"restarted, but still on the old bootloader", both + ";updated_boot=0x0201", 2, 1, 1, 1, 0,
         1, R::OtherBootloader},
        {"restarted on a bootloader other than the image's", both + ";updated_boot=0x0203", 2, 1, 1,
         1, 0, 1, R::OtherBootloader},
        {"already current, marked, reboot ignored and silent for a while",
         "record=default;app_ver=0x0203;rec_flags=3;guard=0x12345678;silent_ms=3000", 2, 1, 0, 1, 0,
         1, R::NotRestarted},
        // A record write counts only when the record reads back as written.
        {"pre-reboot write request lost", both + ";fault=eeprom_write:drop", 2, 1, 0, 1, 0, -1},
        {"post-reboot write request lost", both + ";fault=eeprom_write:drop:1", 3, 2, 1, 1, 0, 1},
        {"application write request lost", app + ";fault=eeprom_write:drop", 1, 1, 0, 0, 0, -1},
        {"application record's data report lost", app + ";fault=eeprom_data:drop", 1, 1, 0, 0, 0,
         -1},
        {"post-reboot write failed", both + ";fault=eeprom_data:fail:1", 3, 1, 1, 1, 0, 1},
        {"application image transfer failed", both + ";fault=fw_data:fail:300", 5, 2, 1, 1, 0, 0},
        {"application checksum mismatch", app + ";bad_checksum", 1, 0, 0, 1, 0, -1},
        {"application write failed", app + ";fault=eeprom_data:fail", 1, 0, 0, 0, 0, -1},
    };
    for (const FailureRow& row : rows) {
        SCOPED_TRACE(row.what);
        use(row.scenario);
        const auto found = sim::eeprom();
        std::vector<std::array<uint8_t, sim::kEepromSize>> others_eeprom;
        std::vector<std::vector<uint8_t>> others_flash;
        for (int i = 1; i < sim::adapter_count(); ++i) {
            others_eeprom.push_back(sim::eeprom(i));
            others_flash.push_back(sim::flash(i));
        }
        const int before = completions;
        search_then_update();
        EXPECT_EQ(completions - before, 2) << "one completion each for the search and the update";
        EXPECT_EQ(gauge(), row.gauge);
        EXPECT_FALSE(update_enabled());
        EXPECT_EQ(result(), "Update Failed");
        EXPECT_EQ(status(), row.restart == R::None ? wxString(MainDialog::kUpdateAgainAdvice)
                                                   : lumo::texts::RestartFailureText(row.restart));
        EXPECT_EQ(int(app_need_update), row.app_flag_after);
        EXPECT_EQ(int(bootloader_need_update_by_bundle_fw), row.boot_flag_after);
        EXPECT_EQ(lb_eeprom_sys_cfg.flags & 3, 0) << "the mark never stays set in memory";
        int writes = 0;
        for (const Exchange& x : seen()) {
            writes += x.kind == K::EepromWrite && x.reports == 1;
        }
        EXPECT_EQ(writes, row.record_writes);
        EXPECT_EQ(sim::reboots(), row.reboots);
        const LB_EEPROM_SYS_CFG held = record_held();
        if (row.mark_held < 0) {
            EXPECT_EQ(sim::eeprom(), found) << "the record is as found";
        } else {
            EXPECT_TRUE(adapter_record_valid()) << "no partial record";
            EXPECT_EQ((held.flags & 3) == 3, row.mark_held == 1);
        }
        if (row.mark_held == 1) {
            bool rebooting = false;
            for (const Exchange& x : seen()) {
                rebooting |= x.kind == K::Reboot;
                EXPECT_FALSE(rebooting && x.kind == K::FirmwareWrite)
                    << "no application image after a failed reconnection";
            }
        }
        for (size_t i = 0; i < others_eeprom.size(); ++i) {
            const int other = static_cast<int>(i) + 1;
            EXPECT_EQ(sim::eeprom(other), others_eeprom[i]) << "adapter " << other;
            EXPECT_EQ(sim::flash(other), others_flash[i]) << "adapter " << other;
            for (const auto& e : sim::trace()) {
                const bool writes =
                    e.call == sim::Call::Write ||
                    (e.call == sim::Call::SendFeature && e.bytes.size() > 7 &&
                     e.bytes[1] == lb::kCmdMemoryTransfer && e.bytes[7] != lb::kModeRead);
                EXPECT_FALSE(e.adapter == other && writes) << "adapter " << other << " written";
            }
        }
    }
}

// The silent rows above fail for the reason they are there: the old handle
// fell silent, so the adapter was looked for again and found, and only the
// evidence check refused it, well before the 10 s bound that refuses an
// adapter still answering.
TEST_F(UpdateTest, ASilentAdapterIsRefusedByTheEvidenceNotByTheBound) {
    for (const std::string& scenario :
         {std::string(kBothImages) + ";guard=0x12345678;silent_ms=3000",
          std::string(
              "record=default;app_ver=0x0203;rec_flags=3;guard=0x12345678;silent_ms=3000")}) {
        SCOPED_TRACE(scenario);
        use(scenario);
        search_then_update();
        EXPECT_EQ(result(), "Update Failed");
        uint64_t asked_at = 0, ended_at = 0;
        int enumerations = 0, reads_of_the_record = 0;
        for (const auto& e : sim::trace()) {
            if (e.call == sim::Call::SendFeature && e.bytes.size() > 10 &&
                e.bytes[1] == lb::kCmdSystemAction) {
                asked_at = e.time_us;
            }
            enumerations += asked_at != 0 && e.call == sim::Call::Enumerate;
            reads_of_the_record += asked_at != 0 && e.call == sim::Call::SendFeature &&
                                   e.result == 21 && e.bytes[1] == lb::kCmdMemoryTransfer &&
                                   e.bytes[7] == lb::kModeRead;
            ended_at = e.time_us;
        }
        ASSERT_NE(asked_at, 0u);
        EXPECT_GT(enumerations, 0) << "looked for again";
        EXPECT_GT(reads_of_the_record, 0) << "found, and its record read";
        EXPECT_LT(ended_at - asked_at, uint64_t{lb::kRebootLeaveBoundMs} * 1000)
            << "not refused by the bound";
    }
}

// The record's serial tells the adapter that came back, whatever the USB
// serial string says; an adapter that takes its time is waited for.
TEST_F(UpdateTest, TheRebootedAdapterIsFoundAgainAsItReallyComesBack) {
    const std::string both = std::string(kBothImages) + ";serial=LB2412345678";
    const struct {
        const char* what;
        std::string scenario;
        int answered_probes; // on the old handle, 100 ms apart from 2 s on
    } cases[] = {
        {"no USB serial strings", both + ";usb_serial=", 0},
        {"the bootloader reports another USB serial string",
         both + ";usb_serial_after_reboot=LB-BOOT", 0},
        {"the bootloader reports no USB serial string", both + ";usb_serial_after_reboot=", 0},
        {"it answers for 3 s more before it restarts", both + ";linger_ms=3000", 10},
        {"it lists two interfaces throughout", both + ";interfaces=2", 0},
    };
    const std::vector<K> expected = {
        K::FirmwareWrite, K::Checksum,      K::EepromWrite, K::EepromRead,  K::Reboot,
        K::Discovery,     K::ConfigRead,    K::EepromRead,  K::ConfigRead,  K::EepromWrite,
        K::EepromRead,    K::FirmwareWrite, K::Checksum,    K::EepromWrite, K::EepromRead};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        use(c.scenario);
        search_then_update();
        expect_finished(6);
        EXPECT_EQ(serial(), "Serial ID: LB2412345678");
        std::vector<K> with_probes = expected;
        with_probes.insert(with_probes.begin() + 5, c.answered_probes, K::ConfigRead);
        EXPECT_EQ(kinds(seen()), with_probes);
        EXPECT_EQ(sim::reboots(), 1);
        EXPECT_EQ(record_held().app_ver, 0x0204);
        EXPECT_TRUE(flash_holds(fw_AesImage, sizeof fw_AesImage));
    }
}

// The checks that ask for evidence of a restart never fail an adapter that
// did restart: one slow to answer its first read, one whose bootloader was
// current already (so that only its dead old handle can tell).
TEST_F(UpdateTest, AnAdapterThatReallyRestartsPassesEveryCheck) {
    const std::string old_boot = std::string(kBothImages) + ";serial=LB2412345678";
    const std::string marked = "record=default;app_ver=0x0203;rec_flags=3;serial=LB2412345678";
    const struct {
        const char* what;
        std::string scenario;
        int identity_reads;
    } cases[] = {
        {"the identity read missed once", old_boot + ";fault=eeprom_read:fail:2:100", 2},
        {"the identity read missed for 4 s", old_boot + ";fault=eeprom_read:fail:2:400", 5},
        {"current bootloader, marked record", marked, 1},
        {"current bootloader, marked record, slow restart", marked + ";reboot_ms=5000", 1},
        {"current bootloader, marked record, lingering 3 s", marked + ";linger_ms=3000", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        use(c.scenario);
        search_then_update();
        expect_finished(6);
        EXPECT_EQ(serial(), "Serial ID: LB2412345678");
        const auto xs = seen();
        expect_read_back_after_each_record_write(xs);
        const auto discovery = std::find_if(
            xs.begin(), xs.end(), [](const Exchange& x) { return x.kind == K::Discovery; });
        const auto post_reboot = std::find_if(
            discovery, xs.end(), [](const Exchange& x) { return x.kind == K::EepromWrite; });
        EXPECT_EQ(std::count_if(discovery, post_reboot,
                                [](const Exchange& x) { return x.kind == K::EepromRead; }),
                  c.identity_reads);
        const LB_EEPROM_SYS_CFG held = record_held();
        EXPECT_TRUE(adapter_record_valid());
        EXPECT_EQ(held.flags & 3, 0);
        EXPECT_EQ(held.app_state, 4);
        EXPECT_EQ(held.boot_chksum, boot_AesImage_chksum);
        EXPECT_EQ(held.app_chksum, fw_AesImage_chksum);
        EXPECT_EQ(sim::reboots(), 1);
        EXPECT_EQ(sim::boot_version(), 0x0202);
        EXPECT_EQ(sim::open_handles(), 1) << "the old handle is closed once it has told";
    }
}

TEST_F(UpdateTest, NothingToDoEndsAtOnce) {
    use(kOnlyApplication);
    search();
    ASSERT_TRUE(update_enabled());
    // Only a job started with neither decision can get here: the search
    // never offers an update that writes nothing.
    app_need_update = 0;
    bootloader_need_update_by_bundle_fw = 0;
    sim::clear_trace();
    const int before = completions;
    testing::internal::CaptureStderr();
    update();
    const std::string out = testing::internal::GetCapturedStderr();
    EXPECT_EQ(completions - before, 1);
    EXPECT_NE(out.find("MYFRAME: MyThread exited!\n"), std::string::npos);
    EXPECT_FALSE(update_enabled());
    EXPECT_EQ(gauge_range(), 10) << "the gauge is not touched";
    EXPECT_TRUE(sim::trace().empty());
}

// An older bundle with current firmware was offered an update that wrote
// nothing; now the application image brings the record to the bundle.
TEST_F(UpdateTest, AnOlderBundleIsBroughtToTheToolsBundle) {
    use("record=default;bundle=0x20300;serial=LB2412345678");
    search_then_update();
    expect_finished(2);
    EXPECT_EQ(serial(), "Serial ID: LB2412345678");
    EXPECT_EQ(record_held().bundle_ver, 0x20400u);
    EXPECT_TRUE(adapter_record_valid());
    EXPECT_TRUE(flash_holds(fw_AesImage, sizeof fw_AesImage));
    search();
    EXPECT_EQ(status(), "Firmware is newest, not allow to update again");
    EXPECT_FALSE(update_enabled());
}

TEST_F(UpdateTest, NoDeviceHandleFailsBeforeAnyExchange) {
    use(kOnlyApplication);
    search();
    hid_close(pHidDevice);
    pHidDevice = nullptr;
    sim::clear_trace();
    update();
    EXPECT_EQ(status(), "Unable To Connect to Device");
    EXPECT_EQ(result(), "Update Failed");
    EXPECT_EQ(gauge_range(), 2);
    EXPECT_EQ(gauge(), 0);
    EXPECT_FALSE(update_enabled());
    EXPECT_TRUE(sim::trace().empty());
}

TEST_F(UpdateTest, StopRequestEndsTheJobThroughItsFailurePath) {
    struct Case {
        const char* what;
        std::string scenario;
        uint64_t stop_at_pause_us; // the pause during which the stop arrives
        int gauge;
    } cases[] = {
        {"while the application image streams",
         std::string(kOnlyApplication) + ";fault=fw_data:stall:300", 10'000'000, 1},
        // The reconnection gives up, and the restart, never confirmed, is
        // not counted done.
        {"during the reboot wait", kBothImages, lb::kRebootSettleStepMs * 1000ull, 2},
        {"while the bootloader image's checksum settles", kBothImages, 500'000, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        use(c.scenario);
        search();
        sim::clear_trace();
        clock.on_sleep([&](uint64_t us) {
            if (us == c.stop_at_pause_us) {
                thread_stop = true;
            }
        });
        const int before = completions;
        update();
        clock.on_sleep(nullptr);
        pump();
        EXPECT_EQ(completions - before, 1);
        EXPECT_EQ(gauge(), c.gauge);
        EXPECT_EQ(result(), "");
        EXPECT_FALSE(update_enabled());
        EXPECT_LE(sim::open_handles(), 1) << "no handle left behind but the adapter's own";
        thread_stop = false;
    }
}

TEST_F(UpdateTest, StopDuringTheReconnectionEndsAtTheRestartNotCountedDone) {
    use(std::string(kBothImages) + ";no_return");
    search();
    sim::clear_trace();
    bool rebooted = false;
    clock.on_sleep([&](uint64_t us) {
        if (us == lb::kRebootSettleStepMs * 1000ull) {
            rebooted = true;
        } else if (rebooted && us == 100'000) {
            thread_stop = true;
        }
    });
    update();
    clock.on_sleep(nullptr);
    EXPECT_EQ(gauge(), 2) << "the cut-short reconnection was counted as a restart done";
    EXPECT_EQ(sim::reboots(), 1);
    EXPECT_EQ((record_held().flags & 3), 3);
    EXPECT_EQ(history().entries.back().step, lumo::history::step::kRestart);
}

TEST_F(UpdateTest, StopRightAfterThePostRebootWriteFailsTheJob) {
    for (const char* scenario : {kBootloaderOld, kBothImages}) {
        SCOPED_TRACE(scenario);
        // Every exchange takes 3 us, so the stop can arrive while the adapter
        // takes a report, after the transport's own stop check.
        use(std::string(scenario) + ";latency_us=3");
        search();
        ASSERT_TRUE(update_enabled());
        sim::clear_trace();
        // After the reboot wait (the old handle's probe reaches nothing), the
        // new handle's probe, the identity read's request, the version read's
        // request and then the post-reboot write's request settle; the next
        // exchange is that write's data report.
        bool rebooted = false;
        int settled = 0;
        clock.on_sleep([&](uint64_t us) {
            if (us == lb::kRebootSettleStepMs * 1000ull) {
                rebooted = true;
            } else if (rebooted && us == 2'000) {
                ++settled;
            } else if (settled == 4 && us == 3) {
                thread_stop = true;
            }
        });
        // The job on this thread, to see what it returns.
        auto* worker = new MyThread(dialog->OrderFor(JOB_UPDATE));
        const int before = completions;
        const int returned = worker->Entry_Update();
        delete worker;
        clock.on_sleep(nullptr);
        pump();
        thread_stop = false;

        // The record landed, but the stop refuses its read-back: without
        // that evidence the write does not count.
        EXPECT_EQ(returned, -1);
        EXPECT_EQ(completions - before, 1);
        EXPECT_EQ(gauge(), 3);
        EXPECT_EQ(result(), "") << "a stop is not reported as a failure";
        EXPECT_FALSE(update_enabled());
        const auto xs = seen();
        ASSERT_FALSE(xs.empty());
        EXPECT_EQ(xs.back().kind, K::EepromWrite) << "nothing follows the post-reboot write";
        EXPECT_EQ(std::count_if(xs.begin(), xs.end(),
                                [](const Exchange& x) { return x.kind == K::FirmwareWrite; }),
                  1)
            << "no application image";
        const LB_EEPROM_SYS_CFG held = record_held();
        EXPECT_TRUE(adapter_record_valid());
        EXPECT_EQ(held.flags & 3, 0) << "the post-reboot record reached the adapter";
        EXPECT_EQ(held.boot_chksum, boot_AesImage_chksum);
    }
}

// The status while the update waits for the adapter to restart: the seconds
// so far, and from a minute on what to do if it was unplugged.
TEST_F(UpdateTest, TheWaitForTheRestartIsCountedInTheStatus) {
    const std::string advice =
        ". If it was unplugged, plug it in again, and plug in no other adapter meanwhile";
    const struct {
        unsigned seconds;
        std::string text;
    } rows[] = {
        {0, "Waiting for the adapter to restart: 0 seconds"},
        {1, "Waiting for the adapter to restart: 1 second"},
        {2, "Waiting for the adapter to restart: 2 seconds"},
        {59, "Waiting for the adapter to restart: 59 seconds"},
        {60, "Waiting for the adapter to restart: 60 seconds" + advice},
        {61, "Waiting for the adapter to restart: 61 seconds" + advice},
        {1021, "Waiting for the adapter to restart: 1021 seconds" + advice},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.seconds);
        dialog->ShowWaitingForRestart(row.seconds);
        pump();
        EXPECT_EQ(status(), wxString(row.text));
    }
}

// An adapter slow to come back: the count stands while it is away, and is
// gone once it is back.
TEST_F(UpdateTest, TheRestartCountEndsWhenTheAdapterIsBack) {
    use(std::string(kBothImages) + ";reboot_ms=65000");
    search_then_update();
    expect_finished(6);
    EXPECT_FALSE(status().StartsWith("Waiting for the adapter to restart")) << status();
}

// Runs an update and looks at the window while its worker is held in the
// first pause `at` picks; the worker then goes on to the end.
class UpdateWatchTest : public UpdateTest {
  protected:
    // The statuses seen at the held pauses, in order.
    std::vector<wxString> statuses_at(const std::vector<std::function<bool(uint64_t)>>& points) {
        std::atomic<size_t> holds{0};    // pauses the worker was held in
        std::atomic<size_t> released{0}; // of them, those it was let go from
        clock.on_sleep([&](uint64_t us) {
            const size_t next = holds;
            if (next >= points.size() || !points[next](us)) {
                return;
            }
            holds = next + 1;
            while (released <= next) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
        std::vector<wxString> seen;
        const int before = completions;
        press(dialog->GetBtnUpdate());
        for (size_t i = 0; i < points.size(); ++i) {
            const bool held =
                pump_until([&] { return holds > i || completions > before; }) && holds > i;
            if (!held) {
                ADD_FAILURE() << "the update ended before point " << i;
                break;
            }
            pump(); // every change asked for so far
            seen.push_back(status());
            released = i + 1;
        }
        released = points.size();
        EXPECT_TRUE(pump_until([&] { return completions > before && !worker_running(); }));
        clock.on_sleep(nullptr);
        pump();
        return seen;
    }

    // The first pause from `after_us` after the reboot request on.
    std::function<bool(uint64_t)> into_the_restart_wait(uint64_t after_us) {
        return [this, after_us](uint64_t us) {
            if (asked_at == 0 && us == lb::kRebootSettleStepMs * 1000ull) {
                asked_at = clock.now_us();
            }
            return asked_at != 0 && clock.now_us() >= asked_at + after_us;
        };
    }
    // The pause in which an image's checksum settles, after the restart:
    // the application image's.
    std::function<bool(uint64_t)> while_the_application_is_checked() {
        return [this](uint64_t us) { return us == 500'000 && asked_at != 0; };
    }

    std::atomic<uint64_t> asked_at{0};
};

// The count shows while the adapter restarts, from its first second on,
// and is gone by the time the application image is written.
TEST_F(UpdateWatchTest, TheRestartCountStandsOnlyWhileTheRestartIsWaitedFor) {
    use(std::string(kBothImages) + ";reboot_ms=5000");
    search();
    ASSERT_TRUE(update_enabled());
    const auto seen =
        statuses_at({into_the_restart_wait(1'500'000), into_the_restart_wait(3'200'000),
                     while_the_application_is_checked()});
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0], "Waiting for the adapter to restart: 1 second");
    EXPECT_EQ(seen[1], "Waiting for the adapter to restart: 3 seconds");
    EXPECT_FALSE(seen[2].StartsWith("Waiting for the adapter to restart")) << seen[2];
    expect_finished(6);
}

// Each restart wait of one run of the tool counts from its own request: a
// second update's wait starts again at one second, after a long first one.
TEST_F(UpdateWatchTest, ASecondRestartWaitIsCountedAfresh) {
    use(std::string(kBothImages) + ";reboot_ms=9000");
    search();
    update();
    expect_finished(6);
    use(kBothImages);
    search();
    ASSERT_TRUE(update_enabled());
    asked_at = 0;
    const auto seen = statuses_at({into_the_restart_wait(1'200'000)});
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0], "Waiting for the adapter to restart: 1 second");
    expect_finished(6);
}

// Nothing is shown for the first second: the count begins at one.
TEST_F(UpdateWatchTest, TheCountBeginsAtOneSecond) {
    use(kBothImages);
    search();
    const wxString searched = status();
    const auto seen = statuses_at({into_the_restart_wait(500'000)});
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0], searched) << "no count before the first second has passed";
    expect_finished(6);
}

class UpdateCloseTest : public UpdateTest {
  protected:
    // Holds the worker in the first pause `at` picks, until the stop request
    // that closing the window makes releases it.
    void hold_worker_at(std::function<bool(uint64_t pause_us)> at) {
        held = false;
        clock.on_sleep([this, at](uint64_t us) {
            if (held || !at(us)) {
                return;
            }
            held = true;
            while (!thread_stop) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
        press(dialog->GetBtnUpdate());
        ASSERT_TRUE(pump_until([&] { return held.load(); }));
    }

    // Closing the window must end the held worker at once and shut hidapi.
    void close_at_once() {
        const auto start = std::chrono::steady_clock::now();
        delete dialog;
        dialog = nullptr;
        EXPECT_LT(std::chrono::steady_clock::now() - start,
                  lumo_test::Bound(std::chrono::seconds(5)));
        clock.on_sleep(nullptr);
        EXPECT_EQ(sim::open_handles(), 0);
        // The update's line is in the history before the window is gone.
        const auto read = history();
        ASSERT_FALSE(read.entries.empty());
        const auto& last = read.entries.back();
        EXPECT_EQ(last.kind, lumo::history::Kind::Update);
        EXPECT_EQ(last.outcome, lumo::history::Outcome::Interrupted);
        EXPECT_FALSE(last.step.empty());
        EXPECT_TRUE(read.skipped.empty());
    }

    // Closes the window while the worker is held in the pause of the given
    // length.
    void close_during_pause(uint64_t pause_us, const std::string& scenario) {
        use(scenario);
        search();
        sim::clear_trace();
        hold_worker_at([pause_us](uint64_t us) { return us == pause_us; });
        close_at_once();
        const auto trace = sim::trace();
        ASSERT_FALSE(trace.empty());
        EXPECT_EQ(trace.back().call, sim::Call::Exit) << "hidapi is shut down last";
    }

    std::atomic<bool> held{false};
};

TEST_F(UpdateCloseTest, WhileTheApplicationImageStreams) {
    close_during_pause(10'000'000, std::string(kOnlyApplication) + ";fault=fw_data:stall:300");
    int app_writes = 0;
    for (const Exchange& x : seen()) {
        app_writes += x.kind == K::EepromWrite;
    }
    EXPECT_EQ(app_writes, 0) << "no record after a cut-off image";
}

TEST_F(UpdateCloseTest, DuringTheRebootWait) {
    close_during_pause(lb::kRebootSettleStepMs * 1000ull, kBothImages);
    EXPECT_EQ(sim::reboots(), 1);
    // The wait ends at the stop request, and the job stops at the restart,
    // which was never confirmed.
    EXPECT_EQ(history().entries.back().step, lumo::history::step::kRestart);
}

TEST_F(UpdateCloseTest, DuringTheReconnection) {
    close_during_pause(100'000, std::string(kBothImages) + ";no_return");
}

// An adapter that never comes back: past a minute the window shows the count
// with the advice, and closing it still ends the wait at once.
TEST_F(UpdateCloseTest, PastAMinuteOfWaitingForTheRestart) {
    use(std::string(kBothImages) + ";no_return");
    search();
    uint64_t asked_at = 0;
    hold_worker_at([&](uint64_t us) {
        if (asked_at == 0 && us == lb::kRebootSettleStepMs * 1000ull && sim::reboots() == 1) {
            asked_at = clock.now_us();
        }
        return asked_at != 0 && clock.now_us() >= asked_at + 61'300'000;
    });
    const wxString expected =
        "Waiting for the adapter to restart: 61 seconds. If it was unplugged, plug it in again, "
        "and plug in no other adapter meanwhile";
    EXPECT_TRUE(pump_until([&] { return status() == expected; }, std::chrono::seconds(5)))
        << status();
    close_at_once();
}

// ---- Downgrades take the user's word ------------------------------------------

struct DowngradeCase {
    const char* what;
    const char* scenario;
    const char* status_after_search;
    std::vector<const char*> questions; // in the order asked
};

const wxString kBundleQuestion = "The adapter has newer firmware (V2.5.0) than this tool carries "
                                 "(V2.4.0). Install the older firmware?";
const wxString kBootQuestion = "The adapter has a newer bootloader (V2.3) than the one this tool "
                               "installs (V2.2). Install the older bootloader?";

const DowngradeCase kDowngrades[] = {
    {"newer bundle",
     "record=default;bundle=0x20500;serial=LB2412345678",
     "Adapter has newer firmware V2.5.0; Update installs V2.4.0",
     {"The adapter has newer firmware (V2.5.0) than this tool carries (V2.4.0). Install the older "
      "firmware?"}},
    {"newer bundle on a newer bootloader",
     "boot=0x0203;record=default;bundle=0x20500;app_ver=0x0205;serial=LB2412345678",
     "Adapter has newer firmware V2.5.0; Update installs V2.4.0",
     {"The adapter has newer firmware (V2.5.0) than this tool carries (V2.4.0). Install the older "
      "firmware?",
      "The adapter has a newer bootloader (V2.3) than the one this tool installs (V2.2). Install "
      "the older bootloader?"}},
    {"marked record on a newer bootloader",
     "boot=0x0203;record=default;rec_flags=3",
     "Last update did not finish, Click 'Update' to complete it",
     {"The adapter has a newer bootloader (V2.3) than the one this tool installs (V2.2). Install "
      "the older bootloader?"}},
};

// No, or the box closed otherwise (Escape, the window's close button: GTK
// reports either as wxID_CANCEL): nothing written, no worker, the window as
// it was.
TEST_F(UpdateTest, ADowngradeAnsweredNoWritesNothing) {
    for (const DowngradeCase& c : kDowngrades) {
        for (size_t no_at = 0; no_at < c.questions.size(); ++no_at) {
            for (const int not_yes : {wxID_NO, wxID_CANCEL}) {
                SCOPED_TRACE(std::string(c.what) + ", " + (not_yes == wxID_NO ? "No" : "closed") +
                             " at question " + std::to_string(no_at + 1));
                use(c.scenario);
                search();
                EXPECT_EQ(status(), c.status_after_search);
                ASSERT_TRUE(update_enabled());
                const auto found = sim::eeprom();
                const wxString before[] = {model(), version(), serial(), status(), result()};
                sim::clear_trace();
                message_boxes.messages.clear();
                const int completions_before = completions;
                // Yes to the questions before the one answered No.
                size_t asked = 0;
                message_boxes.while_open = [&] {
                    message_boxes.yes_no_answer = asked++ < no_at ? wxID_YES : not_yes;
                };
                press(dialog->GetBtnUpdate());
                pump();
                message_boxes.while_open = nullptr;
                EXPECT_EQ(message_boxes.messages.size(), no_at + 1) << "no question after a No";
                for (size_t i = 0; i < message_boxes.messages.size(); ++i) {
                    EXPECT_EQ(message_boxes.messages[i], c.questions[i]);
                }
                EXPECT_EQ(message_boxes.last_caption, "Firmware Update");
                EXPECT_TRUE(message_boxes.last_style & wxYES_NO);
                EXPECT_TRUE(message_boxes.last_style & wxNO_DEFAULT) << "No is the default";
                // wxWidgets' labels, which its catalog translates: GTK's stock
                // buttons would follow a C locale the tool never sets.
                ASSERT_EQ(message_boxes.last_buttons.size(), 2u);
                for (const wxString& label : message_boxes.last_buttons) {
                    EXPECT_FALSE(label.StartsWith("gtk-")) << label;
                }
                EXPECT_NE(message_boxes.last_buttons[0].Find("Yes"), wxNOT_FOUND);
                EXPECT_NE(message_boxes.last_buttons[1].Find("No"), wxNOT_FOUND);
                EXPECT_FALSE(worker_running());
                EXPECT_EQ(completions, completions_before) << "no worker started";
                EXPECT_TRUE(sim::trace().empty()) << "no exchange with the adapter";
                EXPECT_EQ(sim::eeprom(), found);
                const wxString after[] = {model(), version(), serial(), status(), result()};
                for (size_t i = 0; i < std::size(before); ++i) {
                    EXPECT_EQ(after[i], before[i]);
                }
                EXPECT_TRUE(update_enabled()) << "the user may still change his mind";
            }
        }
    }
    message_boxes.yes_no_answer = wxID_NO;
}

// Yes to every question: the update runs as any other and says what it
// installed.
TEST_F(UpdateTest, ADowngradeAnsweredYesInstallsTheToolsFirmware) {
    message_boxes.yes_no_answer = wxID_YES;
    for (const DowngradeCase& c : kDowngrades) {
        SCOPED_TRACE(c.what);
        use(c.scenario);
        message_boxes.messages.clear();
        search_then_update();
        ASSERT_EQ(message_boxes.messages.size(), c.questions.size());
        for (size_t i = 0; i < c.questions.size(); ++i) {
            EXPECT_EQ(message_boxes.messages[i], c.questions[i]);
        }
        expect_finished(6);
        EXPECT_EQ(status(), "The adapter now has firmware V2.4.0");
        EXPECT_EQ(record_held().bundle_ver, 0x20400u);
        EXPECT_EQ(record_held().app_ver, 0x0204);
        EXPECT_TRUE(flash_holds(fw_AesImage, sizeof fw_AesImage));
    }
    message_boxes.yes_no_answer = wxID_NO;
}

// The window's asker answered from a table: every answer but Yes, at every
// question, writes nothing; Yes to every question runs the update.
class AnsweringDialog : public MainDialog {
  public:
    using MainDialog::MainDialog;
    std::vector<int> answers; // in the order asked; No past the end
    std::vector<wxString> asked;

  protected:
    int AskYesNo(const wxString& question) override {
        asked.push_back(question);
        return asked.size() <= answers.size() ? answers[asked.size() - 1] : wxID_NO;
    }
};

class AskedUpdateTest : public UpdateTest {
  protected:
    MainDialog* make_dialog() override { return new AnsweringDialog(nullptr); }
    AnsweringDialog* asker() { return static_cast<AnsweringDialog*>(dialog); }
};

TEST_F(AskedUpdateTest, OnlyYesToEveryQuestionWrites) {
    // What a box can return besides Yes: No, and what Escape, the window's
    // close button or anything unforeseen leave.
    const int not_yes[] = {wxID_NO, wxID_CANCEL, wxID_CLOSE, wxID_OK, wxID_NONE, wxID_ABORT, -1};
    for (const DowngradeCase& c : kDowngrades) {
        for (size_t at = 0; at < c.questions.size(); ++at) {
            for (const int answer : not_yes) {
                SCOPED_TRACE(std::string(c.what) + ": answer " + std::to_string(answer) +
                             " to question " + std::to_string(at + 1));
                use(c.scenario);
                search();
                ASSERT_TRUE(update_enabled());
                const auto found = sim::eeprom();
                sim::clear_trace();
                asker()->asked.clear();
                asker()->answers.assign(at, wxID_YES);
                asker()->answers.push_back(answer);
                const int before = completions;
                press(dialog->GetBtnUpdate());
                pump();
                EXPECT_EQ(asker()->asked.size(), at + 1) << "no question after it";
                EXPECT_FALSE(worker_running());
                EXPECT_EQ(completions, before) << "no worker started";
                EXPECT_TRUE(sim::trace().empty()) << "no exchange with the adapter";
                EXPECT_EQ(sim::eeprom(), found);
                EXPECT_TRUE(update_enabled());
            }
        }
        SCOPED_TRACE(std::string(c.what) + ": Yes to every question");
        use(c.scenario);
        search();
        asker()->asked.clear();
        asker()->answers.assign(c.questions.size(), wxID_YES);
        sim::clear_trace();
        update();
        ASSERT_EQ(asker()->asked.size(), c.questions.size());
        for (size_t i = 0; i < c.questions.size(); ++i) {
            EXPECT_EQ(asker()->asked[i], c.questions[i]);
        }
        expect_finished(6);
    }
}

// The bootloader question comes only when the bootloader image is to be
// written: an adapter on a newer bootloader that needs only the application
// is not asked about its bootloader, and gets the application even when
// every question would be answered No.
TEST_F(AskedUpdateTest, ANewerBootloaderIsAskedAboutOnlyWhenItIsToBeReplaced) {
    for (const char* scenario : {"boot=0x0203;record=default;app_ver=0x0203;serial=LB2412345678",
                                 "boot=0x0203;record=default;bundle=0x20300;serial=LB2412345678"}) {
        SCOPED_TRACE(scenario);
        use(scenario);
        search();
        ASSERT_TRUE(update_enabled()) << status();
        asker()->asked.clear();
        asker()->answers.clear(); // No to anything asked
        update();
        EXPECT_TRUE(asker()->asked.empty()) << asker()->asked.front();
        expect_finished(2);
        EXPECT_EQ(sim::reboots(), 0);
        EXPECT_EQ(sim::boot_version(), 0x0203) << "the newer bootloader stays";
        EXPECT_EQ(record_held().app_ver, 0x0204);
        EXPECT_TRUE(flash_holds(fw_AesImage, sizeof fw_AesImage));
    }
}

// An update that installs nothing older asks nothing.
TEST_F(UpdateTest, NoQuestionWithoutADowngrade) {
    for (const char* scenario : {kBothImages, kOnlyApplication, kBootloaderOld}) {
        SCOPED_TRACE(scenario);
        use(scenario);
        const int boxes = message_boxes.shown;
        search_then_update();
        EXPECT_EQ(message_boxes.shown, boxes);
        EXPECT_EQ(result(), "Finished");
    }
}

// ---- Placeholder images never reach a real adapter -------------------------------

// Clears LUMO_SIM for one test: the linked simulated adapter then stands
// where a real one would.
class PlaceholderGateTest : public UpdateTest {
  protected:
    void SetUp() override {
        UpdateTest::SetUp();
        if (const char* value = std::getenv("LUMO_SIM")) {
            saved_ = value;
        }
        unsetenv("LUMO_SIM");
    }
    void TearDown() override {
        setenv("LUMO_SIM", saved_.c_str(), 1);
        UpdateTest::TearDown();
    }
    bool anything_written() {
        for (const Exchange& x : seen()) {
            if (x.kind == K::FirmwareWrite || x.kind == K::EepromWrite || x.kind == K::Reboot) {
                return true;
            }
        }
        return false;
    }

  private:
    std::string saved_;
};

TEST_F(PlaceholderGateTest, ARealAdapterIsShownButNeverWritten) {
    ASSERT_TRUE(kFirmwareIsPlaceholder) << "this build's images are placeholders";
    for (const char* scenario :
         {kBothImages, kBootloaderOld, "record=default;bundle=0x20500;serial=LB2412345678",
          "record=default;rec_flags=3;serial=LB2412345678"}) {
        SCOPED_TRACE(scenario);
        use(scenario);
        search();
        EXPECT_EQ(status(),
                  "This build carries placeholder firmware and cannot update a real adapter");
        EXPECT_FALSE(update_enabled());
        EXPECT_EQ(model(), "Model    : Norel QX7 Adapter");
        EXPECT_TRUE(version().StartsWith("Version  : V2.")) << version();
        EXPECT_TRUE(serial().StartsWith("Serail ID: ")) << serial();
        EXPECT_EQ(app_need_update, 0);
        EXPECT_EQ(bootloader_need_update_by_bundle_fw, 0);

        // Pressed anyway, and even with flags set behind the window's back:
        // nothing reaches the adapter.
        const auto found = sim::eeprom();
        for (int flags : {0, 1}) {
            app_need_update = bootloader_need_update_by_bundle_fw = flags;
            sim::clear_trace();
            update();
            EXPECT_FALSE(anything_written()) << "flags " << flags;
            EXPECT_EQ(sim::eeprom(), found);
            EXPECT_EQ(sim::reboots(), 0);
            EXPECT_EQ(result(), "Update Failed");
        }
    }
}

// ---- Every ending's status agrees with its result ------------------------------

TEST_F(UpdateTest, EveryEndingSaysOneThing) {
    const struct {
        const char* what;
        std::string scenario;
        bool drop_handle;
        const char* result;
        const char* status;
    } endings[] = {
        {"success completing an unfinished update", "record=default;rec_flags=3", false, "Finished",
         "The adapter now has firmware V2.4.0"},
        {"success completing a pending application", raw_pending(), false, "Finished",
         "The adapter now has firmware V2.4.0"},
        {"success after 'update again'", kBothImages, false, "Finished",
         "The adapter now has firmware V2.4.0"},
        {"success from an older bundle", kOnlyApplication, false, "Finished",
         "The adapter now has firmware V2.4.0"},
        // A restart not confirmed says what was seen.
        {"failure completing an unfinished update", "record=default;rec_flags=3;no_return", false,
         "Update Failed", "The adapter was not found again after its restart"},
        {"failure of the application image", std::string(kOnlyApplication) + ";bad_checksum", false,
         "Update Failed", MainDialog::kUpdateAgainAdvice},
        {"no device", "record=default;rec_flags=3", true, "Update Failed",
         "Unable To Connect to Device"},
    };
    for (const auto& e : endings) {
        SCOPED_TRACE(e.what);
        use(e.scenario);
        search();
        ASSERT_TRUE(update_enabled()) << status();
        if (e.drop_handle) {
            hid_close(pHidDevice);
            pHidDevice = nullptr;
        }
        update();
        EXPECT_EQ(result(), e.result);
        EXPECT_EQ(status(), e.status);
        EXPECT_FALSE(update_enabled());
    }
}

} // namespace
