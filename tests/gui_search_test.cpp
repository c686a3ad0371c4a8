// The search, through the real window: outcomes, labels, flags, the damaged
// record's message box.
#include "gui_fixture.h"

#include <cstring>
#include <memory>
#include <string>

#include <wx/log.h>

#include "all_Img.h"
#include "le.h"
#include "record_sum.h"

// The first call arms the given number of refused worker starts, and the second tells how many are
// still unused. A test that arms one expects zero after its press, which shows that the press got
// as far as starting a thread.
extern "C" void lumo_fail_worker_threads(int count);
extern "C" int lumo_worker_threads_left_to_fail(void);

namespace {

using lumo_test::WindowTest;
using sim::Call;

class SearchTest : public WindowTest {
  protected:
    // Looks through the recorded exchange for the feature report that asks for the record. The
    // size is compared first, so the byte indexes after it stay within short reports.
    bool eeprom_was_read() {
        for (const auto& e : sim::trace()) {
            if (e.call == Call::SendFeature && e.bytes.size() == 21 && e.bytes[1] == 0x02 &&
                e.bytes[6] == 2 && e.bytes[7] == 0) {
                return true;
            }
        }
        return false;
    }
};

// A valid factory record with the given serial and one byte set.
std::string raw_record_with(const char* serial, size_t offset, uint8_t value);

// One scenario and all that the window and the two flags must show after its search. An empty
// version also means that no adapter was taken up, and the test then expects the model and serial
// labels to be bare as well.
struct Outcome {
    const char* what;
    const char* scenario;
    const char* status;
    int app_flag;
    int boot_flag;
    bool update_offered;
    const char* version; // after "Version  :"
};

TEST_F(SearchTest, OutcomeTable) {
    // A scenario starts from a current adapter and names only what differs. Thus app_ver=0x0203
    // alone gives the flags 1 and 0, while boot=0x0201 gives 1 and 1, since the application
    // follows the bootloader. The bundle holds one byte for each part of the version: 0x20300
    // shows as V2.3.0.
    const Outcome outcomes[] = {
        {"adapter absent", "adapters=0", "Unable To Connect to Device", 0, 0, false, ""},
        {"adapter listed but not opened", "fault=open:fail", "Unable To Connect to Device", 0, 0,
         false, ""},
        // The search has ended: "Searching Device...." would be untrue.
        {"configuration unreadable", "record=default;fault=config:fail:0:all",
         "Unable To Connect to Device", 0, 0, false, ""},
        {"record unreadable", "record=default;fault=eeprom_read:fail:0:all",
         "Unable To Connect to Device", 0, 0, false, ""},
        {"bootVersion 1", "boot=1;record=default", "Please use V2.0.0 Firmware Update Tools", 1, 0,
         false, "  V0.1.0 "},
        // The application always follows the bootloader-update image, which
        // takes its place in flash.
        {"bundle equal, bootloader to do", "boot=0x0201;record=default",
         "Firmware is newest, Click 'Update' to update again", 1, 1, true, " V2.4.0"},
        {"bundle equal, application to do", "record=default;app_ver=0x0203",
         "Firmware is newest, Click 'Update' to update again", 1, 0, true, " V2.4.0"},
        {"bundle equal, nothing to do", "record=default",
         "Firmware is newest, not allow to update again", 0, 0, false, " V2.4.0"},
        {"bundle newer", "record=default;bundle=0x20500",
         "Adapter has newer firmware V2.5.0; Update installs V2.4.0", 1, 1, true, " V2.5.0"},
        // The offer must do something: the application image and a record
        // with the tool's bundle.
        {"bundle older, firmware current", "record=default;bundle=0x20300", "  ", 1, 0, true,
         " V2.3.0"},
        {"bundle older, bootloader to do", "boot=0x0201;record=default;bundle=0x20300", "  ", 1, 1,
         true, " V2.3.0"},
        // The first bootloader that keeps the record: it is read, not replaced.
        {"bootVersion 0x0002", "boot=0x0002;record=default",
         "Firmware is newest, Click 'Update' to update again", 1, 1, true, " V2.4.0"},
        {"bootVersion 0", "boot=0;record=default",
         "Firmware is newest, Click 'Update' to update again", 1, 1, true, "  V0.1.0 "},
        {"bootVersion 0x0203", "boot=0x0203;record=default",
         "Firmware is newest, not allow to update again", 0, 0, false, " V2.4.0"},
        {"earlier configuration layout", "cfg=0;boot=0x0201;record=default",
         "Firmware is newest, Click 'Update' to update again", 1, 1, true, " V2.4.0"},
        // Which adapter to update is the user's choice, never the listing's.
        {"two adapters", "adapters=2;record=default;app_ver=0x0203",
         "More Than One Device Found, Plug In Only One", 0, 0, false, ""},
        {"two adapters without USB serials", "adapters=2;usb_serial=;record=default;app_ver=0x0203",
         "More Than One Device Found, Plug In Only One", 0, 0, false, ""},
        {"two adapters of one batch: one USB serial string",
         "record=default;app_ver=0x0203;adapter;serial=LB2412349999",
         "More Than One Device Found, Plug In Only One", 0, 0, false, ""},
        {"one adapter, two interfaces", "interfaces=2;record=default;app_ver=0x0203",
         "Firmware is newest, Click 'Update' to update again", 1, 0, true, " V2.4.0"},
    };
    for (const Outcome& o : outcomes) {
        SCOPED_TRACE(o.what);
        use(o.scenario);
        // 7 is a value no row expects. A search that left a flag untouched would otherwise pass in
        // the rows that want 0, thanks to the row before.
        app_need_update = bootloader_need_update_by_bundle_fw = 7; // a search clears them
        search();
        EXPECT_EQ(status(), o.status);
        EXPECT_EQ(int(app_need_update), o.app_flag);
        EXPECT_EQ(int(bootloader_need_update_by_bundle_fw), o.boot_flag);
        EXPECT_EQ(update_enabled(), o.update_offered);
        EXPECT_EQ(result(), "");
        EXPECT_EQ(dialog->GetGaugeProgress()->GetValue(), 0);
        // The empty version picks the bare labels. This covers the rows without a usable adapter
        // and the ones with more than one.
        if (*o.version == '\0') {
            EXPECT_EQ(model(), "Model    :");
            EXPECT_EQ(version(), "Version  :");
            EXPECT_EQ(serial(), "Serail ID:");
        } else {
            EXPECT_EQ(model(), "Model    : Norel QX7 Adapter");
            EXPECT_EQ(version(), wxString("Version  :") + o.version);
            // No row that gets here sets a serial, so the twelve zeros are right both for a record
            // that was read and for the defaults kept with old bootloaders.
            EXPECT_EQ(serial(), "Serail ID: 000000000000");
        }
        EXPECT_EQ(message_boxes.shown, 0);
    }
}

// What a cut update leaves in the record, read back by the next search: a
// pre-reboot mark still set (cut around the restart) asks for the full
// update, whose post-reboot write clears it; an application still to be
// written asks for the application. Never "not allow to update again".
TEST_F(SearchTest, AnUnfinishedUpdateIsOfferedToBeCompleted) {
    // Byte 33 set to 2 is what marks the application as still to be written. The checksum is made
    // after the byte is set, so the record is valid and the search shows no box for damage.
    const std::string pending = raw_record_with("LB2412345678", 33, 2);
    // The mark is the two lowest bits, and either one is enough. 3 has both, 1 has the lower, and
    // 0x86 has the upper beside other bits. With the mark set both flags are 1, even when
    // bootloader and application are current.
    const struct {
        const char* what;
        std::string scenario;
        int app_flag;
        int boot_flag;
    } rows[] = {
        {"mark set, versions current", "record=default;rec_flags=3", 1, 1},
        {"one bit of the mark set", "record=default;rec_flags=1", 1, 1},
        {"the other bit of the mark set, other bits kept", "record=default;rec_flags=0x86", 1, 1},
        {"mark set, application old", "record=default;rec_flags=3;app_ver=0x0203", 1, 1},
        {"mark set, bundle newer than the tool's", "record=default;rec_flags=3;bundle=0x20500", 1,
         1},
        {"mark set, bootloader 0x0203", "boot=0x0203;record=default;rec_flags=3", 1, 1},
        {"application pending, versions current", pending, 1, 0},
        {"application pending, bootloader old", "boot=0x0201;" + pending, 1, 1},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        use(row.scenario);
        search();
        EXPECT_EQ(status(), "Last update did not finish, Click 'Update' to complete it");
        EXPECT_TRUE(update_enabled());
        EXPECT_EQ(int(app_need_update), row.app_flag);
        EXPECT_EQ(int(bootloader_need_update_by_bundle_fw), row.boot_flag);
        EXPECT_EQ(message_boxes.shown, 0);
    }
    // Bits other than the mark say nothing about an unfinished update.
    use("record=default;rec_flags=0x84");
    // 0x84 is 0x86 without the mark's bit, so this search must end as for a finished adapter.
    search();
    EXPECT_EQ(status(), "Firmware is newest, not allow to update again");
}

TEST_F(SearchTest, OldBootloadersKeepTheRecordUnread) {
    // Bootloaders 0 and 1 are the ones whose record is left alone. In the first scenario the
    // adapter's record says 0x0100, so finding 0x0204 afterwards shows that it never reached the
    // tool's copy.
    for (const char* scenario : {"boot=0;record=default;app_ver=0x0100", "boot=1;record=default"}) {
        SCOPED_TRACE(scenario);
        use(scenario);
        search();
        EXPECT_FALSE(eeprom_was_read());
        EXPECT_EQ(lb_eeprom_sys_cfg.app_ver, 0x0204) << "the defaults stay";
    }
}

// The serial is what tells adapters apart: a damaged record keeps it while
// it still reads as one, and the update writes it back.
TEST_F(SearchTest, DamagedRecordIsReportedOnceAndReplacedByTheDefaults) {
    // A serial survives when it has 1 to 16 characters and all are printable ASCII; 0x01 and 0x7F
    // each make the whole serial fall back to zeros. The two literals are split because a hex
    // escape takes in every hex digit after it, so "\x01234" would not be the byte 0x01 followed
    // by "234".
    const struct {
        const char* what;
        std::string scenario;
        const char* serial; // shown, and written by the update
    } rows[] = {
        {"erased", "record=erased", "000000000000"},
        // Only a version-1 record has its checksum made anew on read.
        {"wrong checksum, readable serial",
         "record=default;rec_ver=0;rec_crc=0x1234;bundle=0x20300;serial=LB2412345678",
         "LB2412345678"},
        {"wrong checksum, 16 printable characters",
         "record=default;rec_crc=0x1234;serial=ABCDEFGHIJKLMNOP", "ABCDEFGHIJKLMNOP"},
        {"wrong checksum, one character", "record=default;rec_crc=0x1234;serial=7", "7"},
        {"wrong signature, readable serial", "record=default;rec_sign=0x1234;serial=LB-SIGN",
         "LB-SIGN"},
        {"wrong checksum, empty serial", "record=default;rec_crc=0x1234;serial=", "000000000000"},
        {"wrong checksum, a control character in the serial",
         "record=default;rec_crc=0x1234;serial=LB\x01"
         "234",
         "000000000000"},
        {"wrong checksum, a byte above 0x7E in the serial",
         "record=default;rec_crc=0x1234;serial=LB\x7F"
         "234",
         "000000000000"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        use(row.scenario);
        // The count runs on through the rows, so each row compares with its own start to prove
        // exactly one box.
        const int boxes = message_boxes.shown;
        search();
        EXPECT_EQ(message_boxes.shown, boxes + 1);
        EXPECT_EQ(message_boxes.last_message,
                  "System Informations was corrupted, need to update again");
        EXPECT_EQ(message_boxes.last_caption, "Firmware Update");
        EXPECT_TRUE(message_boxes.last_style & wxICON_INFORMATION);
        EXPECT_TRUE(message_boxes.last_style & wxOK);
        // Only the serial is carried over from a damaged record. The row with bundle 0x20300 shows
        // V2.4.0 too, as the rest comes from the defaults.
        EXPECT_EQ(version(), "Version  : V2.4.0");
        EXPECT_EQ(serial(), wxString("Serail ID: ") + row.serial);
        EXPECT_EQ(app_need_update, 1) << "the record is written anew with the application";
        EXPECT_EQ(bootloader_need_update_by_bundle_fw, 0)
            << "a current bootloader is not reinstalled";
        EXPECT_EQ(status(), "Firmware is newest, Click 'Update' to update again");
        EXPECT_TRUE(update_enabled());
        // The copy in memory must already be valid before the update, with the kept serial covered
        // by its checksum.
        EXPECT_EQ(lb_eeprom_sys_cfg_check(), 0);

        update();
        EXPECT_EQ(result(), "Finished");
        // After an update the label is spelled differently from the one a search writes, so the
        // two expected strings cannot share a constant.
        EXPECT_EQ(serial(), wxString("Serial ID: ") + row.serial);
        // The application alone is written here, and that path does not restart the adapter.
        EXPECT_EQ(sim::reboots(), 0);
        // Held in a local because the pointer below goes into it and is used until the end of the
        // row. The record starts at 0x0F80 of the memory.
        const auto held = sim::eeprom();
        const uint8_t* record = &held[0x0F80];
        // The stored sum sits in bytes 2 and 3 and is compared with one computed here over 59
        // bytes from offset 5, which ends at byte 63.
        EXPECT_EQ(lb::get_le16(&record[2]), lumo_test::record_sum(record, 59)) << "valid";
        EXPECT_EQ(lb::get_le32(&record[36]), boot_AesImage_chksum) << "the boot checksum word";
        // One byte longer than the field: a serial of 16 characters leaves no room for a
        // terminator, and the zeroed seventeenth byte supplies it.
        char written[17] = {};
        std::memcpy(written, &held[0x0F80 + 12], 16);
        EXPECT_STREQ(written, row.serial);
        // What the serial does not fill must be zero, with nothing left from the damaged record.
        // For "7" that is bytes 1 to 15; for 16 characters the loop has nothing to do.
        for (size_t i = std::strlen(row.serial); i < 16; ++i) {
            EXPECT_EQ(held[0x0F80 + 12 + i], 0) << "byte " << i << " of the serial";
        }
    }
}

TEST_F(SearchTest, SerialFillingTheWholeFieldShowsSixteenCharacters) {
    use("record=default;serial=ABCDEFGHIJKLMNOP;rec_flags=0x41");
    search();
    EXPECT_EQ(serial(), "Serail ID: ABCDEFGHIJKLMNOP");
}

// A record image whose crc is summed here, over len bytes from offset 5, with
// one byte set at the given offset.
std::string raw_record(const char* serial, unsigned len, size_t offset, uint8_t value) {
    // Starts from zeros, so a field not set below reads as zero. The caller keeps offset under 64
    // and the serial within its 16 bytes, since neither is checked.
    uint8_t r[64] = {};
    lb::put_le16(&r[0], 0xF423);
    r[4] = static_cast<uint8_t>(len);
    r[5] = 2;
    lb::put_le16(&r[6], 0x0204);
    lb::put_le32(&r[8], 0x20400);
    // Copies without a terminator. A shorter serial is ended by the zeros already there, and one
    // of 16 characters runs right up to byte 28.
    std::memcpy(&r[12], serial, std::strlen(serial));
    r[offset] = value;
    // Comes last because the sum has to include the changed byte. With len 59 it reaches byte 63
    // and with len 34 byte 38, the very bytes that the rows of SerialTable set.
    lb::put_le16(&r[2], lumo_test::record_sum(r, len));
    std::string text = "record=";
    for (uint8_t b : r) {
        // Two digits for each byte, leading zero included, so the 64 bytes always make 128 digits
        // and no byte shifts the ones after it.
        text += wxString::Format("%02x", b).ToStdString();
    }
    return text;
}

std::string raw_record_with(const char* serial, size_t offset, uint8_t value) {
    return raw_record(serial, 59, offset, value);
}

TEST_F(SearchTest, SerialTable) {
    // Records that count as valid, so the serial is shown as stored, even with bytes that a
    // damaged record's serial may not have. In the last row len 20 covers bytes 5 to 24, while the
    // 15 characters of the serial fill bytes 12 to 26. Its wrong checksum does no harm, as a
    // version 1 record gets a new one on read.
    struct Row {
        const char* what;
        std::string scenario;
        wxString shown; // after "Serail ID: "
    } rows[] = {
        {"bytes above 0x7F, as Latin-1", "record=default;serial=\xC4\xE9\xFC-\xB5\xFF",
         wxString(L"\u00C4\u00E9\u00FC-\u00B5\u00FF")},
        {"last covered byte not zero", raw_record("LB-LAST-BYTE", 59, 63, 0x5A), "LB-LAST-BYTE"},
        {"len 34, last covered byte not zero", raw_record("LB-LEN-34", 34, 38, 0xAB), "LB-LEN-34"},
        // The serial fills its field and the next field's first byte is 'Q'.
        {"16 characters, then a checksum word", raw_record("ABCDEFGHIJKLMNOP", 59, 28, 'Q'),
         "ABCDEFGHIJKLMNOP"},
        {"version 1 with bytes past its old len",
         "record=default;rec_ver=1;rec_len=20;rec_crc=0x1234;serial=SERIAL-PAST-LEN;"
         "rec_flags=0x84",
         "SERIAL-PAST-LEN"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        use(row.scenario);
        const int boxes = message_boxes.shown;
        search();
        EXPECT_EQ(message_boxes.shown, boxes) << "a valid record is not called damaged";
        EXPECT_EQ(serial(), "Serail ID: " + row.shown);
        EXPECT_EQ(status(), "Firmware is newest, not allow to update again");
    }
}

TEST_F(SearchTest, SerialWithAnAmpersandIsShownAsItIs) {
    use("record=default;serial=R&D-7");
    // GetLabel() returns the raw label, in which a literal ampersand is doubled. GetLabelText()
    // would undo the doubling and could not tell an escaped ampersand from a mnemonic.
    search();
    EXPECT_EQ(dialog->GetStaticTextSerial()->GetLabel(), "Serail ID: R&&D-7")
        << "plain text: the ampersand marks no mnemonic";
}

TEST_F(SearchTest, TheSearchWaitsWhileTheDamagedRecordBoxIsOpen) {
    use("record=erased");
    bool ran_while_open = false;
    message_boxes.while_open = [&] {
        // Keep the box open a while: a worker that does not wait for it ends
        // meanwhile; one that waits is still there when it closes.
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
        // Leaves early once the worker has ended, so the full 500 ms pass only when the worker
        // does wait, which is the good case.
        while (worker_running() && std::chrono::steady_clock::now() < until) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        ran_while_open = worker_running();
    };
    search();
    // The callback refers to a local of this test and must not outlive it.
    message_boxes.while_open = nullptr;
    EXPECT_EQ(message_boxes.shown, 1);
    EXPECT_TRUE(ran_while_open) << "the search ended while its box was open";
    EXPECT_EQ(completions, 1);
}

TEST_F(SearchTest, ShowsTheSearchInProgressWhileItRuns) {
    use("record=default;app_ver=0x0203");
    search();
    ASSERT_TRUE(update_enabled());
    // Result and gauge are filled by hand, as a search alone leaves them blank and their clearing
    // could not be seen.
    dialog->GetStaticTextResult()->SetLabelText("Finished"); // as an update leaves them
    dialog->GetGaugeProgress()->SetValue(2);

    // Hold the next search in its first pause, after it has asked for its
    // in-progress display and before it has an answer.
    auto release = std::make_shared<std::atomic<bool>>(false);
    // Both flags are shared with the callback, which keeps its own hold on them. Should an
    // assertion end the test early, the worker can still read them, and thread_stop lets it out of
    // the loop.
    auto held = std::make_shared<std::atomic<bool>>(false);
    clock.on_sleep([release, held](uint64_t) {
        *held = true;
        while (!*release && !thread_stop) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    press(dialog->GetBtnSearch());
    // Once the worker is held, what it has asked the window to show is already queued. The pump
    // that follows delivers it, and only then are the labels read.
    ASSERT_TRUE(pump_until([&] { return held->load(); }));
    pump();
    EXPECT_TRUE(worker_running());
    EXPECT_EQ(status(), "Searching Device....");
    EXPECT_FALSE(update_enabled());
    EXPECT_EQ(model(), "Model    :");
    EXPECT_EQ(version(), "Version  :");
    EXPECT_EQ(serial(), "Serail ID:");
    EXPECT_EQ(result(), "");
    EXPECT_EQ(dialog->GetGaugeProgress()->GetValue(), 0);

    *release = true;
    // Two completions, as the search at the top of the test was the first.
    ASSERT_TRUE(pump_until([&] { return completions == 2 && !worker_running(); }));
    clock.on_sleep(nullptr);
    pump();
    EXPECT_EQ(status(), "Firmware is newest, Click 'Update' to update again");
    EXPECT_TRUE(update_enabled());
}

// Keeps what is logged instead of showing it.
class LogCapture : public wxLog {
  public:
    // Setting a target hands back the one before it, which the destructor restores. The capture
    // therefore lasts as long as the object, and the log never points at a destroyed target.
    LogCapture() : previous_(wxLog::SetActiveTarget(this)) {}
    ~LogCapture() override { wxLog::SetActiveTarget(previous_); }
    // Counts only records at error level whose text matches in full, so other messages logged
    // meanwhile do not disturb the numbers.
    int errors(const wxString& text) const {
        int n = 0;
        for (const auto& r : records_) {
            n += r.first == wxLOG_Error && r.second == text;
        }
        return n;
    }

  protected:
    void DoLogRecord(wxLogLevel level, const wxString& msg, const wxLogRecordInfo&) override {
        records_.emplace_back(level, msg);
    }

  private:
    wxLog* previous_;
    std::vector<std::pair<wxLogLevel, wxString>> records_;
};

TEST_F(SearchTest, AWorkerThatCannotStartChangesNothingAndTheNextPressWorks) {
    use("record=default;app_ver=0x0203");
    LogCapture log;
    struct Press {
        const char* what;
        // The order matters: the search that succeeds at the end of the first round is what offers
        // the update pressed in the second.
        wxButton* button;
    } presses[] = {{"Search", dialog->GetBtnSearch()}, {"Update FW", dialog->GetBtnUpdate()}};
    for (const Press& p : presses) {
        SCOPED_TRACE(p.what);
        // Taken before the press in each round, because the rounds start from different displays:
        // the first before any search, the second after a successful one.
        const wxString before[] = {model(), version(), serial(), status(), result()};
        const bool update_before = update_enabled();
        const int completions_before = completions;
        const int errors_before = log.errors("Can't create the thread!");
        // Empties the record of exchanges, so that whatever is found after the refused press can
        // only come from it.
        sim::clear_trace();

        lumo_fail_worker_threads(1);
        press(p.button);
        pump();
        EXPECT_EQ(lumo_worker_threads_left_to_fail(), 0) << "the worker's start was refused";
        EXPECT_EQ(log.errors("Can't create the thread!"), errors_before + 1);
        EXPECT_FALSE(worker_running());
        const wxString after[] = {model(), version(), serial(), status(), result()};
        for (size_t i = 0; i < std::size(before); ++i) {
            EXPECT_EQ(after[i], before[i]);
        }
        EXPECT_EQ(update_enabled(), update_before);
        EXPECT_EQ(dialog->GetGaugeProgress()->GetValue(), 0);
        EXPECT_EQ(completions, completions_before);
        EXPECT_TRUE(sim::trace().empty()) << "no worker, no exchange";

        // The next press starts its worker as usual.
        run_job(p.button);
        EXPECT_EQ(completions, completions_before + 1);
        EXPECT_FALSE(sim::trace().empty());
        // Still just the one error of this round: the good start added none.
        EXPECT_EQ(log.errors("Can't create the thread!"), errors_before + 1);
    }
    EXPECT_EQ(result(), "Finished");
}

TEST_F(SearchTest, ForceOptionsAreReadFromTheHiddenCheckBoxes) {
    use("record=default");
    // Without these boxes the same adapter has nothing to do and both flags would be 0, as
    // OutcomeTable shows for the plain default record.
    dialog->GetCheckBoxForceApp()->SetValue(true);
    dialog->GetCheckBoxForceBootloader()->SetValue(true);
    search();
    EXPECT_EQ(app_need_update, 1);
    EXPECT_EQ(bootloader_need_update_by_bundle_fw, 1);
    EXPECT_EQ(status(), "Firmware is newest, Click 'Update' to update again");

    // bootVersion 1 never takes the bootloader image, forced or not.
    use("boot=1");
    // The boxes are still ticked from above, since use() changes the adapter and not the window.
    search();
    EXPECT_EQ(bootloader_need_update_by_bundle_fw, 0);
}

TEST_F(SearchTest, EachSearchStartsFromTheDefaults) {
    use("record=default;app_ver=0x0203;bundle=0x20300;serial=FIRST");
    search();
    EXPECT_EQ(serial(), "Serail ID: FIRST");
    // With bootloader 0 the record is not read, so nothing from the adapter could cover up a value
    // left by the first search. 0x0203 or "FIRST" would still be there if the defaults were not
    // set again.
    use("boot=0");
    search();
    EXPECT_EQ(lb_eeprom_sys_cfg.app_ver, 0x0204);
    EXPECT_EQ(serial(), "Serail ID: 000000000000");
}

TEST_F(SearchTest, ExactlyOneCompletionEventPerSearch) {
    use("record=default");
    search();
    search();
    // Gives a second event from the same search the chance to arrive before the count is read.
    pump();
    EXPECT_EQ(completions, 2);
}

TEST_F(SearchTest, PressesWhileAWorkerRunsStartNothing) {
    use("adapters=0");
    std::atomic<bool> release{false};
    clock.on_sleep([&](uint64_t) {
        while (!release && !thread_stop) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    press(dialog->GetBtnSearch());
    // The first recorded sleep shows that the worker has started and sits in the callback, so both
    // presses below surely meet a running one.
    ASSERT_TRUE(pump_until([&] { return !clock.sleeps().empty(); }));
    // 0x0111 is neither the default 0x0204 nor a value from an adapter, as none is attached. If a
    // press set the defaults before noticing the running worker, it would be overwritten.
    lb_eeprom_sys_cfg.app_ver = 0x0111; // as the running search might leave it
    press(dialog->GetBtnSearch());
    press(dialog->GetBtnUpdate());
    EXPECT_EQ(lb_eeprom_sys_cfg.app_ver, 0x0111) << "a second press must not reset the record";
    release = true;
    ASSERT_TRUE(pump_until([&] { return completions == 1 && !worker_running(); }));
    clock.on_sleep(nullptr);
    pump();
    // Read after the last pump, so a press that had been queued instead of dropped would show up
    // as a second completion.
    EXPECT_EQ(completions, 1);
    EXPECT_EQ(status(), "Unable To Connect to Device");
}

} // namespace
