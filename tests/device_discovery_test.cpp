// Discovery, safe reconnection and reboot-and-reconnect, in virtual time.
#include <gtest/gtest.h>

#include "lb_protocol.h"
#include "sim_fixture.h"

namespace {

using lumo_test::SimTest;
using sim::Call;

class DiscoveryTest : public SimTest {
  protected:
    int reconnect() { return lb_hid_reconnect(&pDevices, &pHidDevice, 0x1FC9, 0x0081); }
    int safe_reconnect() { return lb_hid_safe_reconnect(&pDevices, &pHidDevice, 0x1FC9, 0x0081); }
    // Reboots the adapter that is open now, as the update job does: the
    // identity is the serial in the record the adapter holds at the request.
    int reboot_reconnect(int rebooted_adapter = 0, lb_restart_result_t* result = nullptr) {
        const auto eeprom = sim::eeprom(rebooted_adapter);
        LB_EEPROM_SYS_CFG held{};
        lb_eeprom_sys_cfg_unpack(&eeprom[lb::kEepromSysCfgAddress], held);
        return lb_reboot_reconnect(&pDevices, &pHidDevice, 0x1FC9, 0x0081, lb::kRebootGuard,
                                   lb_adapter_id(held), LB_BOOT_VERSION_UNCHECKED, result);
    }
    // The sends that reached adapter `index`, by command byte.
    std::vector<uint8_t> commands_reaching(int index) {
        std::vector<uint8_t> out;
        for (const auto& e : calls(Call::SendFeature)) {
            if (e.adapter == index && e.result >= 0) {
                out.push_back(e.bytes[1]);
            }
        }
        return out;
    }
};

TEST_F(DiscoveryTest, FindsAndOpensTheAdapterAmongOtherDevices) {
    use("others=3");
    EXPECT_EQ(reconnect(), 0);
    ASSERT_NE(pHidDevice, nullptr);
    ASSERT_NE(pDevices, nullptr);
    EXPECT_EQ(pDevices->vendor_id, 0x1FC9);
    EXPECT_EQ(pDevices->product_id, 0x0081);
    // Set once, for the one device that was opened; the three others are left alone.
    EXPECT_EQ(count(Call::SetNonblocking), 1u);
    EXPECT_EQ(sim::open_handles(), 1);
}

TEST_F(DiscoveryTest, TheFirstOfTwoMatchingEntriesIsOpened) {
    use("interfaces=2");
    EXPECT_EQ(reconnect(), 0);
    ASSERT_NE(pDevices, nullptr);
    ASSERT_NE(pDevices->next, nullptr);
    EXPECT_EQ(pDevices->next->interface_number, 1);
    // Two entries of one adapter lead to a single open.
    const auto opens = calls(Call::Open);
    ASSERT_EQ(opens.size(), 1u);
    EXPECT_EQ(opens[0].path, pDevices->path) << "the entry listed first is the one opened";
    EXPECT_EQ(lb_count_adapters(pDevices), 1) << "two interfaces, one adapter";
}

TEST_F(DiscoveryTest, NoAdapterMeansElevenEnumerationsOverOneSecond) {
    use("adapters=0");
    const uint64_t start = clock.now_us();
    EXPECT_EQ(reconnect(), -1);
    EXPECT_EQ(count(Call::Enumerate), 11u);
    // Ten pauses for eleven looks: there is none after the last, so the total is ten times 100 ms.
    EXPECT_EQ(clock.sleeps().size(), 10u);
    EXPECT_EQ(clock.now_us() - start, 1'000'000u);
    EXPECT_EQ(pDevices, nullptr);
    EXPECT_EQ(pHidDevice, nullptr);
}

TEST_F(DiscoveryTest, AdapterListedAtTheThirdEnumeration) {
    // The first two enumerations fail and the third lists the adapter, which costs two pauses.
    use("fault=enumerate:fail:0:2");
    EXPECT_EQ(reconnect(), 0);
    EXPECT_EQ(count(Call::Enumerate), 3u);
    EXPECT_EQ(clock.sleeps().size(), 2u);
    EXPECT_NE(pDevices, nullptr);
    EXPECT_NE(pHidDevice, nullptr);
}

// The result tells only that the adapter was listed. A caller has to look at the handle as well,
// which stays null when the open fails.
TEST_F(DiscoveryTest, ListedButNotOpenedStillCountsAsFound) {
    use("fault=open:fail");
    EXPECT_EQ(reconnect(), 0);
    EXPECT_NE(pDevices, nullptr);
    EXPECT_EQ(pHidDevice, nullptr);
    EXPECT_EQ(count(Call::SetNonblocking), 0u);
}

TEST_F(DiscoveryTest, ReconnectClosesTheOldHandleFirst) {
    ASSERT_EQ(reconnect(), 0);
    // The second search closes the first handle and opens its own, so one close is traced and one
    // handle is left.
    ASSERT_EQ(reconnect(), 0);
    EXPECT_EQ(sim::open_handles(), 1);
    EXPECT_EQ(count(Call::Close), 1u);
}

TEST_F(DiscoveryTest, StopRequestLeavesTheHandlesAlone) {
    ASSERT_EQ(reconnect(), 0);
    hid_device* open = pHidDevice;
    sim::clear_trace();
    thread_stop = true;
    // The stop is tested before anything is touched: neither search closes, enumerates or opens,
    // and the caller keeps a working handle.
    EXPECT_EQ(reconnect(), -1);
    EXPECT_EQ(pHidDevice, open);
    EXPECT_TRUE(sim::trace().empty());
    EXPECT_EQ(safe_reconnect(), -1);
    EXPECT_TRUE(sim::trace().empty());
}

TEST_F(DiscoveryTest, StopDuringTheEnumerationPausesEndsTheSearch) {
    use("adapters=0");
    // The hook raises the stop in the first pause, so the second enumeration does not take place.
    clock.on_sleep([&](uint64_t) { thread_stop = true; });
    EXPECT_EQ(reconnect(), -1);
    EXPECT_EQ(count(Call::Enumerate), 1u);
}

TEST_F(DiscoveryTest, SafeReconnectNeedsAnAnsweringAdapter) {
    // Two probes fail outright (each after the transport's 100 fetches).
    use("fault=config:fail:0:200");
    lb_cfg.bootVersion = 0x4242;
    // The first two attempts use up the 200 failing fetches, 100 each, and the third gets an
    // answer. That makes three opens but two closes, as the first attempt has no handle to close.
    EXPECT_EQ(safe_reconnect(), 0);
    EXPECT_EQ(count(Call::Enumerate), 3u);
    EXPECT_EQ(count(Call::Open), 3u);
    EXPECT_EQ(count(Call::Close), 2u) << "each attempt starts with a fresh close";
    EXPECT_EQ(lb_cfg.bootVersion, 0x4242) << "the probe never touches lb_cfg";

    // An adapter just back on the bus gets 100 ms before each probe.
    const auto trace = sim::trace();
    const auto sleeps = clock.sleeps();
    int probes = 0;
    // Pairs every open with the next feature request, which is its probe, and looks for a 100 ms
    // sleep that lies wholly between the two.
    for (size_t i = 0; i < trace.size(); ++i) {
        if (trace[i].call != Call::Open) {
            continue;
        }
        size_t probe = i + 1;
        while (probe < trace.size() && trace[probe].call != Call::SendFeature) {
            ++probe;
        }
        ASSERT_LT(probe, trace.size()) << "every open is followed by a probe";
        ++probes;
        const bool paused = std::any_of(sleeps.begin(), sleeps.end(), [&](const auto& s) {
            return s.duration_us == 100'000 && s.at_us >= trace[i].time_us &&
                   s.at_us + s.duration_us <= trace[probe].time_us;
        });
        EXPECT_TRUE(paused) << "probe " << probes;
    }
    EXPECT_EQ(probes, 3);
}

TEST_F(DiscoveryTest, SafeReconnectGivesUpAfter1001Attempts) {
    use("adapters=0");
    EXPECT_EQ(safe_reconnect(), -1);
    // Each of the 1001 attempts runs a full search of 11 enumerations, 11011 in all.
    EXPECT_EQ(count(Call::Enumerate), 1001u * 11u);
}

TEST_F(DiscoveryTest, SafeReconnectWithAnOpenThatAlwaysFails) {
    use("fault=open:fail:0:all");
    EXPECT_EQ(safe_reconnect(), -1);
    // Each search ends at its first listing, found but with a null handle, so an attempt costs one
    // open and the probe fails without a send.
    EXPECT_EQ(count(Call::Open), 1001u);
    EXPECT_EQ(count(Call::SendFeature), 0u) << "the transport refuses a null handle";
}

TEST_F(DiscoveryTest, RebootWaitsTwoSecondsThenFindsTheAdapterAgain) {
    use("reboot_ms=1500");
    ASSERT_EQ(reconnect(), 0);
    sim::clear_trace();
    clock.clear_sleeps();
    // A marker: the reconnection must not store the configuration it reads while probing.
    lb_cfg.bootVersion = 0x0101;
    EXPECT_EQ(reboot_reconnect(), 0);
    EXPECT_EQ(sim::reboots(), 1);
    const auto trace = sim::trace();
    ASSERT_GE(trace.size(), 2u);
    EXPECT_EQ(trace[0].call, Call::SendFeature);
    EXPECT_EQ(trace[0].bytes[1], 0x04);
    const auto enumerations = calls(Call::Enumerate);
    ASSERT_FALSE(enumerations.empty());
    // The adapter is back after 1.5 s already, yet the first look comes only when the 2 s have
    // passed.
    EXPECT_GE(enumerations[0].time_us - trace[0].time_us, 2'000'000u);
    EXPECT_EQ(lb_cfg.bootVersion, 0x0101);
    EXPECT_NE(pHidDevice, nullptr);
}

TEST_F(DiscoveryTest, SlowRebootIsWaitedFor) {
    use("reboot_ms=5000");
    ASSERT_EQ(reconnect(), 0);
    EXPECT_EQ(reboot_reconnect(), 0);
    // Away for 5 s, the adapter outlasts the 2 s pause, so the first look finds nothing.
    EXPECT_GE(count(Call::Enumerate), 2u);
}

TEST_F(DiscoveryTest, AdapterThatNeverReturnsFailsTheReconnection) {
    use("no_return");
    ASSERT_EQ(reconnect(), 0);
    const uint64_t start = clock.now_us();
    lb_restart_result_t result = lb_restart_result_t::Confirmed;
    EXPECT_EQ(reboot_reconnect(0, &result), -1);
    EXPECT_EQ(result, lb_restart_result_t::NotFound);
    // About 17 minutes of virtual time; bounded, not endless.
    const double minutes = (clock.now_us() - start) / 60e6;
    EXPECT_GT(minutes, 16.0);
    EXPECT_LT(minutes, 18.0);
}

// A stop gives 0 as well, so 0 alone does not mean that an adapter is connected; the caller has to
// look at the stop flag too.
TEST_F(DiscoveryTest, StopDuringTheReconnectionCountsAsSuccess) {
    use("no_return");
    ASSERT_EQ(reconnect(), 0);
    int pauses = 0;
    clock.on_sleep([&](uint64_t) {
        // The stop comes in the thirtieth pause. Fewer than 40 enumerations show that the search
        // ended there and did not run through its thousands.
        if (++pauses == 30) {
            thread_stop = true;
        }
    });
    EXPECT_EQ(reboot_reconnect(), 0);
    clock.on_sleep(nullptr);
    EXPECT_LT(count(Call::Enumerate), 40u);
}

// ---- Telling adapters apart ---------------------------------------------------

struct Entry {
    const wchar_t* serial; // null: hidapi gave no string
    int interface;
    unsigned short usage_page = 0xFF00;
    unsigned short usage = 1;
};

struct CountCase {
    const char* what;
    std::vector<Entry> entries;
    int adapters;
};

// Entries with the same serial are one adapter, whatever their interface or collection. Where
// serials are missing or empty, one interface listed twice means two adapters, while different
// interfaces may belong to the same one: interfaces 0, 0 and 1 without strings count as 2.
TEST(AdapterCount, CountsAdaptersNotEntries) {
    const CountCase cases[] = {
        {"nothing listed", {}, 0},
        {"one entry", {{L"A", 0}}, 1},
        {"one adapter, two interfaces", {{L"A", 0}, {L"A", 1}}, 1},
        {"one adapter, two collections of one interface",
         {{L"A", 0, 0xFF00, 1}, {L"A", 0, 0xFF00, 2}},
         1},
        {"two serials", {{L"A", 0}, {L"B", 0}}, 2},
        {"two serials, two interfaces each", {{L"A", 0}, {L"B", 0}, {L"A", 1}, {L"B", 1}}, 2},
        {"no serials, same interface twice", {{L"", 0}, {L"", 0}}, 2},
        {"no serial strings at all", {{nullptr, 0}, {nullptr, 0}, {nullptr, 1}}, 2},
        {"no serials, two interfaces", {{L"", 0}, {L"", 1}}, 1},
    };
    for (const CountCase& c : cases) {
        SCOPED_TRACE(c.what);
        // Sized once up front, so the next pointers into it stay valid. The vector owns the
        // entries, so the list must not be given to hid_free_enumeration.
        std::vector<hid_device_info> list(c.entries.size());
        for (size_t i = 0; i < c.entries.size(); ++i) {
            list[i] = hid_device_info{};
            // The cast is there because hidapi declares the member without const.
            list[i].serial_number = const_cast<wchar_t*>(c.entries[i].serial);
            list[i].interface_number = c.entries[i].interface;
            list[i].usage_page = c.entries[i].usage_page;
            list[i].usage = c.entries[i].usage;
            list[i].next = i + 1 < list.size() ? &list[i + 1] : nullptr;
        }
        // hidapi reports an empty bus as a null list, so the empty row passes null.
        EXPECT_EQ(lb_count_adapters(list.empty() ? nullptr : list.data()), c.adapters);
    }
}

// The reboot's outcomes when the adapter does not simply come back.
struct RebootCase {
    const char* what;
    std::string scenario;
    lb_restart_result_t result;
    int opens_after;    // handles opened after the reboot request
    bool identity_read; // the record of an adapter found was read
};

TEST_F(DiscoveryTest, OnlyTheRebootedAdapterCountsAsBack) {
    using R = lb_restart_result_t;
    const std::string mine = "record=default;serial=LB2412345678";
    // Another adapter of the same batch (the same USB serial string), at
    // the next port, plugged in while the rebooted one is away.
    const std::string alike = ";adapter;serial=LB2412349999;appears_at_reboot";
    const std::string other = alike + ";usb_serial=LB0002";
    // ... plugged into the rebooted one's port: a swap.
    const std::string in_its_place = other + ";port=1-1";
    // Another adapter carrying the rebooted one's serial, at the same port.
    const std::string twin = ";adapter;usb_serial=LB0002;port=1-1;appears_at_reboot";
    const RebootCase cases[] = {
        {"comes back", mine, R::Confirmed, 1, true},
        {"comes back listing two interfaces", mine + ";interfaces=2", R::Confirmed, 1, true},
        {"firmware does not accept the guard", mine + ";guard=0x12345678", R::StillAnswering, 0,
         false},
        {"firmware busy: answers past the 10 s bound", mine + ";ignores_reboot", R::StillAnswering,
         0, false},
        {"finishes work of its own for 20 s", mine + ";linger_ms=20000", R::StillAnswering, 0,
         false},
        {"finishes work of its own for 3 s", mine + ";linger_ms=3000", R::Confirmed, 1, true},
        {"its bootloader reports another USB serial string",
         mine + ";usb_serial_after_reboot=LB-BOOT", R::Confirmed, 1, true},
        {"its bootloader reports no USB serial string",
         mine + ";usb_serial_after_reboot=", R::Confirmed, 1, true},
        {"no USB serials at all", mine + ";usb_serial=", R::Confirmed, 1, true},
        {"another adapter appears at another port during a slow reboot",
         mine + ";reboot_ms=5000" + other, R::Confirmed, 1, true},
        {"one of its batch appears at another port during a slow reboot",
         mine + ";reboot_ms=5000" + alike, R::Confirmed, 1, true},
        {"another adapter, listed first, at another port", mine + other + ";listed_first",
         R::Confirmed, 1, true},
        {"another adapter takes its port during a slow reboot",
         mine + ";reboot_ms=5000" + in_its_place, R::SerialDiffers, 1, true},
        {"no USB serials: another adapter takes its port",
         mine + ";usb_serial=;reboot_ms=5000" + in_its_place, R::SerialDiffers, 1, true},
        {"two adapters at its port", mine + twin, R::SeveralAdapters, 0, false},
        {"the identity read fails", mine + ";fault=eeprom_read:fail:0:all", R::ReadsTimedOut, 1,
         true},
        // Where the port is not known, the record's serial alone decides.
        {"port not known: comes back", mine + ";port=", R::Confirmed, 1, true},
        {"port not known: another adapter plugged in all along",
         mine + ";port=;adapter;usb_serial=LB0002;serial=LB2412349999", R::Confirmed, 1, true},
        {"port not known: another appears during a slow reboot",
         mine + ";port=;reboot_ms=5000" + other, R::SerialDiffers, 1, true},
        {"port not known: another appears, both back", mine + ";port=" + other, R::Confirmed, 2,
         true},
        {"port not known: another carrying its serial appears, both back",
         mine + ";port=;adapter;usb_serial=LB0002;appears_at_reboot", R::SeveralAdapters, 2, true},
    };
    for (const RebootCase& c : cases) {
        SCOPED_TRACE(c.what);
        use(c.scenario);
        ASSERT_EQ(reconnect(), 0);
        sim::clear_trace();
        lb_restart_result_t result = R::NotFound;
        EXPECT_EQ(reboot_reconnect(0, &result), c.result == R::Confirmed ? 0 : -1);
        EXPECT_STREQ(lb_restart_result_name(result), lb_restart_result_name(c.result));

        const auto trace = sim::trace();
        ASSERT_FALSE(trace.empty());
        EXPECT_EQ(trace[0].bytes[1], lb::kCmdSystemAction) << "the reboot request comes first";
        EXPECT_EQ(count(Call::Open), static_cast<size_t>(c.opens_after));
        bool identity_read = false;
        for (const auto& e : trace) {
            if (e.call == Call::SendFeature && e.result == 21) {
                identity_read |= e.bytes[1] == lb::kCmdMemoryTransfer;
                EXPECT_TRUE(e.bytes[1] != lb::kCmdMemoryTransfer || e.bytes[7] == lb::kModeRead)
                    << "nothing is written while looking";
            }
            EXPECT_NE(e.call, Call::Write);
        }
        EXPECT_EQ(identity_read, c.identity_read);
        if (c.result == R::Confirmed) {
            for (const auto& open : calls(Call::Open)) {
                EXPECT_TRUE(open.adapter == 0 || c.opens_after > 1)
                    << "an adapter at another port is never opened";
            }
            EXPECT_EQ(sim::open_handles(), 1) << "the one found again";
        } else if (c.result != R::StillAnswering) {
            EXPECT_EQ(pHidDevice, nullptr) << "no adapter it could not confirm is kept";
            EXPECT_EQ(sim::open_handles(), 0);
        }
        if (pHidDevice != nullptr) {
            hid_close(pHidDevice);
            pHidDevice = nullptr;
        }
    }
}

TEST_F(DiscoveryTest, AnAdapterThatIgnoresTheRebootIsAskedUntilTheBound) {
    use("guard=0x12345678");
    ASSERT_EQ(reconnect(), 0);
    hid_device* old = pHidDevice;
    sim::clear_trace();
    const uint64_t start = clock.now_us();
    lb_restart_result_t result = lb_restart_result_t::Confirmed;
    EXPECT_EQ(reboot_reconnect(0, &result), -1);
    EXPECT_EQ(result, lb_restart_result_t::StillAnswering);
    EXPECT_EQ(pHidDevice, old) << "the handle is neither closed nor replaced";
    EXPECT_EQ(count(Call::Enumerate), 0u);

    const auto sends = calls(Call::SendFeature);
    ASSERT_GT(sends.size(), 2u);
    EXPECT_EQ(sends[0].bytes[1], lb::kCmdSystemAction);
    EXPECT_GE(sends[1].time_us - sends[0].time_us, 2'000'000u) << "first asked after the 2 s wait";
    for (size_t i = 1; i < sends.size(); ++i) {
        EXPECT_EQ(sends[i].bytes[1], lb::kCmdGetConfig);
        EXPECT_GE(sends[i].result, 0) << "every probe reached the adapter";
        if (i > 1) {
            EXPECT_GE(sends[i].time_us - sends[i - 1].time_us, 100'000u) << "probe " << i;
        }
    }
    EXPECT_GE(sends.back().time_us - sends[0].time_us, 9'900'000u);
    const uint64_t took = clock.now_us() - start;
    EXPECT_GE(took, 10'000'000u) << "given up only at the bound";
    EXPECT_LT(took, 10'200'000u) << "and not much later";
}

TEST_F(DiscoveryTest, AnAdapterThatLingersIsWaitedForThenFound) {
    use("record=default;linger_ms=4000;reboot_ms=1500");
    ASSERT_EQ(reconnect(), 0);
    sim::clear_trace();
    const uint64_t start = clock.now_us();
    EXPECT_EQ(reboot_reconnect(), 0);
    EXPECT_EQ(sim::reboots(), 1);
    const auto enumerations = calls(Call::Enumerate);
    ASSERT_FALSE(enumerations.empty());
    EXPECT_GE(enumerations[0].time_us - start, 4'000'000u)
        << "looked for once it stopped answering";
    // 4 s of lingering and 1.5 s of restart make 5.5 s, which leaves room for the pauses and the
    // confirming read.
    EXPECT_LT(clock.now_us() - start, 8'000'000u);
    EXPECT_NE(pHidDevice, nullptr);
}

TEST_F(DiscoveryTest, StopEndsTheWaitForTheOldHandle) {
    use("ignores_reboot");
    ASSERT_EQ(reconnect(), 0);
    sim::clear_trace();
    int polls = 0;
    clock.on_sleep([&](uint64_t us) {
        // Only sleeps of the poll's own length are counted, converted from milliseconds to
        // microseconds. The stop comes in the fifth, so a sixth probe must not follow.
        if (us == lb::kOldHandlePollPauseMs * 1000ull && ++polls == 5) {
            thread_stop = true;
        }
    });
    const uint64_t start = clock.now_us();
    EXPECT_EQ(reboot_reconnect(), 0) << "cut short by a stop: the next exchange is refused";
    clock.on_sleep(nullptr);
    // 2 s of pause and five short polls stay below this; waiting for the 10 s bound would not.
    EXPECT_LT(clock.now_us() - start, 3'000'000u);
    EXPECT_EQ(count(Call::Enumerate), 0u);
    EXPECT_EQ(calls(Call::SendFeature).size(), 6u) << "the request and five answered probes";
}

TEST_F(DiscoveryTest, TheBootloadersOwnUsbSerialStringIsListedAfterTheRestart) {
    // One round with a changed string and one with an empty one. Both succeed, as the adapter is
    // recognised by its record.
    for (const wchar_t* after : {L"LB-BOOT", L""}) {
        use(std::string("record=default;usb_serial_after_reboot=") + (*after ? "LB-BOOT" : ""));
        ASSERT_EQ(reconnect(), 0);
        ASSERT_NE(pDevices->serial_number, nullptr);
        EXPECT_STREQ(pDevices->serial_number, L"LB0001");
        EXPECT_EQ(reboot_reconnect(), 0);
        ASSERT_NE(pDevices, nullptr);
        // An empty serial is listed as an empty string here, not as null.
        ASSERT_NE(pDevices->serial_number, nullptr);
        EXPECT_STREQ(pDevices->serial_number, after);
    }
}

TEST_F(DiscoveryTest, ARestartedAdapterGetsNothingOnItsOldHandle) {
    ASSERT_EQ(reconnect(), 0);
    sim::clear_trace();
    EXPECT_EQ(reboot_reconnect(), 0);
    // Reached the adapter: the reboot request, then on the new handle the
    // probe and the identity read; the old handle's last probe, which tells
    // the restart, reaches nothing.
    EXPECT_EQ(commands_reaching(0), std::vector<uint8_t>({lb::kCmdSystemAction, lb::kCmdGetConfig,
                                                          lb::kCmdMemoryTransfer}));
}

// A restart counts only on evidence: the version the new bootloader brings,
// where the version can tell; else the old handle, which a restart kills and
// a silent moment does not. The old handle is closed either way.
TEST_F(DiscoveryTest, ARestartCountsOnlyOnEvidence) {
    const std::string mine = "record=default;serial=LB2412345678";
    const std::string silent = mine + ";guard=0x12345678;silent_ms=3000";
    const struct {
        const char* what;
        std::string scenario;
        int boot_version_after;
        lb_restart_result_t result;
    } cases[] = {
        {"restarted; the version cannot tell", mine, LB_BOOT_VERSION_UNCHECKED,
         lb_restart_result_t::Confirmed},
        {"restarted, reporting the expected version", mine, 0x0202, lb_restart_result_t::Confirmed},
        {"restarted, still on the old version", mine + ";boot=0x0201;updated_boot=0x0201", 0x0202,
         lb_restart_result_t::OtherBootloader},
        {"restarted, reporting another version", mine + ";boot=0x0203", 0x0202,
         lb_restart_result_t::OtherBootloader},
        {"silent for a while, never restarted; the version cannot tell", silent,
         LB_BOOT_VERSION_UNCHECKED, lb_restart_result_t::NotRestarted},
        {"silent for a while, never restarted, old version", silent + ";boot=0x0201", 0x0202,
         lb_restart_result_t::OtherBootloader},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        use(c.scenario);
        ASSERT_EQ(reconnect(), 0);
        sim::clear_trace();
        const uint64_t start = clock.now_us();
        const auto eeprom = sim::eeprom();
        LB_EEPROM_SYS_CFG held{};
        lb_eeprom_sys_cfg_unpack(&eeprom[lb::kEepromSysCfgAddress], held);
        lb_restart_result_t result = lb_restart_result_t::Confirmed;
        EXPECT_EQ(lb_reboot_reconnect(&pDevices, &pHidDevice, 0x1FC9, 0x0081, lb::kRebootGuard,
                                      lb_adapter_id(held), c.boot_version_after, &result),
                  c.result == lb_restart_result_t::Confirmed ? 0 : -1);
        EXPECT_STREQ(lb_restart_result_name(result), lb_restart_result_name(c.result));
        EXPECT_EQ(sim::open_handles(), pHidDevice != nullptr ? 1 : 0)
            << "the handle open at the request is closed";
        EXPECT_EQ(sim::eeprom(), eeprom) << "nothing is written while looking";
        // Every row, the silent ones above all, is refused by the evidence
        // check it is there for: its old handle fell silent, the adapter was
        // found again and read, all well inside the 10 s bound that refuses
        // an adapter still answering.
        EXPECT_GT(count(Call::Enumerate), 0u) << "looked for again";
        EXPECT_LT(clock.now_us() - start, uint64_t{lb::kRebootLeaveBoundMs} * 1000)
            << "not refused by the bound";
        if (pHidDevice != nullptr) {
            hid_close(pHidDevice);
            pHidDevice = nullptr;
        }
    }
}

// An adapter still starting up may miss the reads that confirm it: they are
// retried 100 ms apart for up to 5 s, then the reconnection fails.
TEST_F(DiscoveryTest, TheConfirmingReadsAreRetriedWithinTheirBudget) {
    use("record=default;fault=eeprom_read:fail:0:all");
    ASSERT_EQ(reconnect(), 0);
    sim::clear_trace();
    lb_restart_result_t result = lb_restart_result_t::Confirmed;
    EXPECT_EQ(reboot_reconnect(0, &result), -1);
    EXPECT_EQ(result, lb_restart_result_t::ReadsTimedOut);
    uint64_t found_at = 0;
    std::vector<uint64_t> reads;
    for (const auto& e : sim::trace()) {
        if (e.call == Call::Open && found_at == 0) {
            found_at = e.time_us;
        }
        if (e.call == Call::SendFeature && e.result == 21 && e.bytes[1] == lb::kCmdMemoryTransfer) {
            EXPECT_EQ(e.bytes[7], lb::kModeRead);
            reads.push_back(e.time_us);
        }
    }
    ASSERT_GT(reads.size(), 2u) << "retried";
    for (size_t i = 1; i < reads.size(); ++i) {
        EXPECT_GE(reads[i] - reads[i - 1], 100'000u) << "read " << i;
    }
    const uint64_t spent = clock.now_us() - found_at;
    EXPECT_GE(spent, 5'000'000u) << "the whole budget is given";
    EXPECT_LT(spent, 6'300'000u) << "and no more than one read beyond it";
    EXPECT_EQ(sim::open_handles(), 0) << "an adapter not confirmed is not kept open";
}

// The budget of the confirming reads starts when the adapter is found: one
// slow to come back, whose first reads of its record fail, is still confirmed.
TEST_F(DiscoveryTest, TheConfirmingBudgetStartsWhenTheAdapterIsFound) {
    // 300 fetches: three whole reads of the record, each after its 100
    // retries, some 3 s in all.
    use("record=default;reboot_ms=8000;fault=eeprom_read:fail:0:300");
    ASSERT_EQ(reconnect(), 0);
    sim::clear_trace();
    const uint64_t start = clock.now_us();
    EXPECT_EQ(reboot_reconnect(), 0);
    int identity_reads = 0;
    for (const auto& e : calls(Call::SendFeature)) {
        // The comparison adds 1 for each memory transfer that reached the adapter and 0 for
        // anything else.
        identity_reads += e.result == 21 && e.bytes[1] == lb::kCmdMemoryTransfer;
    }
    EXPECT_EQ(identity_reads, 4) << "three failed, the fourth confirmed it";
    EXPECT_GE(clock.now_us() - start, 8'000'000u + 3'000'000u)
        << "away 8 s, then 3 s of failed reads";
    EXPECT_NE(pHidDevice, nullptr);
}

// A stop request between the retries of a confirming read ends the
// reconnection at once, whichever read it is: the identity or the version.
TEST_F(DiscoveryTest, AStopEndsTheConfirmingReadsAtOnce) {
    const struct {
        const char* what;
        const char* scenario;
        int boot_version_after;
    } rows[] = {
        {"identity read", "record=default;fault=eeprom_read:fail:0:all", LB_BOOT_VERSION_UNCHECKED},
        // The first configuration reply answers the probe that finds it.
        {"version read", "record=default;fault=config:fail:1:all", 0x0202},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        use(row.scenario);
        ASSERT_EQ(reconnect(), 0);
        const auto eeprom = sim::eeprom();
        LB_EEPROM_SYS_CFG held{};
        lb_eeprom_sys_cfg_unpack(&eeprom[lb::kEepromSysCfgAddress], held);
        uint64_t stopped_at = 0;
        int retries = 0;
        clock.on_sleep([&](uint64_t us) {
            if (us == lb::kConfirmRetryPauseMs * 1000ull && sim::open_handles() == 2 &&
                ++retries == 3) {
                thread_stop = true;
                stopped_at = clock.now_us() + us;
            }
        });
        lb_restart_result_t result = lb_restart_result_t::Confirmed;
        EXPECT_EQ(lb_reboot_reconnect(&pDevices, &pHidDevice, 0x1FC9, 0x0081, lb::kRebootGuard,
                                      lb_adapter_id(held), row.boot_version_after, &result),
                  0)
            << "cut short by a stop: the next exchange is refused";
        EXPECT_EQ(result, lb_restart_result_t::Stopped);
        clock.on_sleep(nullptr);
        thread_stop = false;
        ASSERT_NE(stopped_at, 0u) << "the reads were retried";
        EXPECT_LT(clock.now_us() - stopped_at, 200'000u) << "ended at once";
        EXPECT_EQ(sim::open_handles(), pHidDevice != nullptr ? 1 : 0);
        if (pHidDevice != nullptr) {
            hid_close(pHidDevice);
            pHidDevice = nullptr;
        }
    }
}

// What the reconnect observer was told, and when.
struct ToldSeconds {
    struct Told {
        unsigned seconds;
        uint64_t at_us;
    };
    // Not owned: the fixture's clock, which outlives the recorder.
    lumo_test::VirtualClock* clock;
    std::vector<Told> told;

    // Static because the observer is a plain function pointer; the recorder itself comes back
    // through context. It must therefore stay alive until the observer is removed.
    static void note(unsigned seconds, void* context) {
        auto* self = static_cast<ToldSeconds*>(context);
        self->told.push_back({seconds, self->clock->now_us()});
    }
    // Every whole second from the first on, in order, each when it was due,
    // up to the last whole second of a wait from `start` to `end` (the last
    // may pass during the reads that end the wait, and go untold).
    void expect_every_second(uint64_t start, uint64_t end) const {
        ASSERT_FALSE(told.empty());
        // Told 3 at 3.2 s after the start, an entry passes: 3,200,000 / 1,000,000 is 3, and it is
        // 200,000 us late, less than half a second. A skipped or doubled second breaks the match
        // with i + 1.
        for (size_t i = 0; i < told.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(told[i].seconds, i + 1) << "every second, in order, from the first";
            EXPECT_EQ(told[i].seconds, (told[i].at_us - start) / 1'000'000) << "when due";
            EXPECT_LT(told[i].at_us - start - told[i].seconds * 1'000'000ull, 500'000u)
                << "soon after the second has passed";
        }
        // A wait of 8.7 s has 8 whole seconds. The last one told may be 7, since 7 + 1 reaches 8,
        // but 6 would be too early an end.
        EXPECT_GE(told.back().seconds + 1, (end - start) / 1'000'000) << "for the whole wait";
    }
};

// The window is told the seconds of the wait for the restart, from one
// second after the request on, about once a second, in order, each when it
// is due: while the adapter is away, and while its old handle still answers
// before it leaves.
TEST_F(DiscoveryTest, TheReconnectObserverCountsTheSecondsWaited) {
    const struct {
        const char* what;
        const char* scenario;
        int result;
        // A lower limit from the scenario, such as 8 for a handle that lingers 8 s, so that a
        // count that stops early fails.
        unsigned at_least_seconds;
    } rows[] = {
        {"never comes back", "no_return", -1, 16 * 60},
        {"its old handle answers 8 s more", "record=default;linger_ms=8000", 0, 8},
        {"its old handle answers past the bound", "record=default;ignores_reboot", -1, 10},
        {"slow to come back", "record=default;reboot_ms=6000", 0, 6},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        use(row.scenario);
        ASSERT_EQ(reconnect(), 0);
        ToldSeconds seen{&clock, {}};
        lb_set_reconnect_observer(ToldSeconds::note, &seen);
        const uint64_t start = clock.now_us();
        EXPECT_EQ(reboot_reconnect(), row.result);
        // Removed before seen goes out of scope, because the observer holds its address.
        lb_set_reconnect_observer(nullptr, nullptr);
        seen.expect_every_second(start, clock.now_us());
        EXPECT_GE(seen.told.back().seconds, row.at_least_seconds);
    }

    // Nobody is told outside a reboot, nor once the observer is removed.
    ToldSeconds seen{&clock, {}};
    lb_set_reconnect_observer(ToldSeconds::note, &seen);
    use("");
    EXPECT_EQ(reconnect(), 0);
    EXPECT_EQ(safe_reconnect(), 0);
    lb_set_reconnect_observer(nullptr, nullptr);
    EXPECT_EQ(reboot_reconnect(), 0);
    EXPECT_TRUE(seen.told.empty());
}

// Every wait of one run counts from its own request: a short wait after a
// long one is counted from one second on, as the first wait was.
TEST_F(DiscoveryTest, EveryRestartWaitCountsAfresh) {
    // The order matters: a counter or start time kept from the 9 s wait would show in the short
    // wait right after it.
    for (const char* scenario : {"record=default;reboot_ms=9000", "record=default",
                                 "record=default;reboot_ms=4000", "record=default"}) {
        SCOPED_TRACE(scenario);
        use(scenario);
        ASSERT_EQ(reconnect(), 0);
        ToldSeconds seen{&clock, {}};
        lb_set_reconnect_observer(ToldSeconds::note, &seen);
        const uint64_t start = clock.now_us();
        EXPECT_EQ(reboot_reconnect(), 0);
        lb_set_reconnect_observer(nullptr, nullptr);
        seen.expect_every_second(start, clock.now_us());
        EXPECT_GE(seen.told.back().seconds, 2u) << "the 2 s pause at least";
    }
}

// The 2 s pause after the request ends at once when a stop is requested
// (the window closing), wherever in the pause the request comes.
TEST_F(DiscoveryTest, AStopEndsThePauseAfterTheRequestAtOnce) {
    // The moments cover the pause of 2 s from its very start to 50 ms before its end.
    for (uint64_t stop_after_us : {0ull, 10'000ull, 480'000ull, 1'000'000ull, 1'950'000ull}) {
        SCOPED_TRACE(stop_after_us);
        use("record=default");
        ASSERT_EQ(reconnect(), 0);
        sim::clear_trace();
        const uint64_t start = clock.now_us();
        uint64_t stopped_at = 0;
        clock.on_sleep([&](uint64_t) {
            // The hook runs only when something sleeps, so the stop falls on the first sleep at or
            // after the chosen moment, and the moment actually hit is kept for the checks.
            if (stopped_at == 0 && clock.now_us() >= start + stop_after_us) {
                thread_stop = true;
                stopped_at = clock.now_us();
            }
        });
        EXPECT_EQ(reboot_reconnect(), 0) << "cut short by a stop: the next exchange is refused";
        clock.on_sleep(nullptr);
        thread_stop = false;
        ASSERT_NE(stopped_at, 0u);
        EXPECT_LT(stopped_at - start, uint64_t{lb::kRebootSettleMs} * 1000) << "inside the pause";
        // This requires the pause to be slept in short pieces with a look at the stop flag in
        // between; one sleep of 2 s would overrun.
        EXPECT_LE(clock.now_us() - stopped_at, 100'000u) << "ended at once";
        EXPECT_EQ(count(Call::Enumerate), 0u) << "not looked for";
        // The request had gone out before the pause, so the adapter restarts in spite of the stop.
        EXPECT_EQ(sim::reboots(), 1);
    }
}

// A stop request ends the wait at once, at any second of it.
TEST_F(DiscoveryTest, AStopEndsTheRestartWaitAtOnce) {
    // Seconds early in the wait, around the first full minute, and far into it.
    for (unsigned stop_at : {1u, 2u, 59u, 60u, 61u, 300u}) {
        SCOPED_TRACE(stop_at);
        use("no_return");
        ASSERT_EQ(reconnect(), 0);
        // Carries the row's data into the callback: a lambda can serve as a plain function pointer
        // only if it captures nothing, so everything but the global stop flag comes through
        // context.
        struct Stop {
            unsigned at;
            uint64_t stopped_us;
            lumo_test::VirtualClock* clock;
            unsigned last;
        } stop{stop_at, 0, &clock, 0};
        lb_set_reconnect_observer(
            [](unsigned seconds, void* context) {
                auto* s = static_cast<Stop*>(context);
                // Written on each call, so that a second told after the stop would show as a
                // larger number.
                s->last = seconds;
                if (seconds == s->at) {
                    thread_stop = true;
                    s->stopped_us = s->clock->now_us();
                }
            },
            &stop);
        EXPECT_EQ(reboot_reconnect(), 0) << "cut short by a stop: the next exchange is refused";
        lb_set_reconnect_observer(nullptr, nullptr);
        thread_stop = false;
        ASSERT_NE(stop.stopped_us, 0u);
        EXPECT_EQ(stop.last, stop_at) << "nobody is told after the stop";
        EXPECT_LT(clock.now_us() - stop.stopped_us, 200'000u) << "ended at once";
    }
}

// Closing with a null handle is allowed and still calls hid_exit, which is why two closes leave
// two exits in the trace. The device list outlives both.
TEST_F(DiscoveryTest, CloseShutsHidapiDownWithOrWithoutADevice) {
    ASSERT_EQ(reconnect(), 0);
    EXPECT_EQ(lb_close(&pHidDevice), 0);
    EXPECT_EQ(pHidDevice, nullptr);
    EXPECT_EQ(sim::open_handles(), 0);
    EXPECT_NE(pDevices, nullptr) << "the list is kept";
    EXPECT_EQ(lb_close(&pHidDevice), 0);
    EXPECT_EQ(count(Call::Exit), 2u);
}

// The bench's bus: each adapter plugged in a while after the one before it
// was pulled, and pulled once the program lets go of its last handle.
TEST_F(DiscoveryTest, AdaptersPluggedInOneAfterAnother) {
    use("plug_in_ms=300;unplug_when_closed;adapter;usb_serial=LB0002;adapter;usb_serial=LB0003");
    // Copies the paths out before the list is freed, as the strings in it go with it.
    const auto listed = [] {
        std::vector<std::string> paths;
        hid_device_info* found = hid_enumerate(0x1FC9, 0x0081);
        for (const hid_device_info* e = found; e != nullptr; e = e->next) {
            paths.push_back(e->path);
        }
        hid_free_enumeration(found);
        return paths;
    };
    using Paths = std::vector<std::string>;
    EXPECT_EQ(listed(), Paths{}) << "not yet plugged in";
    // 299 ms and then 1 ms more pin the moment of plugging in to exactly 300 ms.
    LB_SLEEP(299);
    EXPECT_EQ(listed(), Paths{});
    LB_SLEEP(1);
    ASSERT_EQ(listed(), Paths{"sim:adapter:0:0"}) << "the first, 300 ms after the start";
    // Each round begins with its adapter just plugged in and ends by letting the 300 ms pass that
    // bring in the next one. After the third there is none left to come.
    for (int adapter = 0; adapter < 3; ++adapter) {
        SCOPED_TRACE(adapter);
        const std::string path = "sim:adapter:" + std::to_string(adapter) + ":0";
        ASSERT_EQ(listed(), Paths{path});
        // Two handles show that the adapter is pulled at the last close and not at the first.
        hid_device* first = hid_open_path(path.c_str());
        hid_device* second = hid_open_path(path.c_str());
        ASSERT_NE(first, nullptr);
        ASSERT_NE(second, nullptr);
        hid_close(first);
        EXPECT_EQ(listed(), Paths{path}) << "a handle is still open";
        // Far longer than 300 ms: the wait for the next adapter does not begin while this one is
        // still held.
        LB_SLEEP(1000);
        EXPECT_EQ(listed(), Paths{path}) << "nothing else changes while it is held";
        hid_close(second);
        EXPECT_EQ(listed(), Paths{}) << "pulled once let go";
        LB_SLEEP(299);
        EXPECT_EQ(listed(), Paths{}) << "the next is not in yet";
        LB_SLEEP(1);
    }
    EXPECT_EQ(listed(), Paths{}) << "three adapters, no more";
}

// A bench's adapter stays until a person pulls it: some time after the
// program first let go of it, even when the program opens it again meanwhile.
TEST_F(DiscoveryTest, AdapterStaysAWhileAfterItIsLetGo) {
    use("unplug_when_closed_ms=1500;adapter;usb_serial=LB0002;plug_in_ms=300");
    const auto listed = [] {
        hid_device_info* found = hid_enumerate(0x1FC9, 0x0081);
        const bool first_there = found != nullptr && std::string(found->path) == "sim:adapter:0:0";
        hid_free_enumeration(found);
        return first_there;
    };
    hid_device* held = hid_open_path("sim:adapter:0:0");
    ASSERT_NE(held, nullptr);
    hid_close(held);
    EXPECT_TRUE(listed()) << "still plugged in when let go";
    LB_SLEEP(1000);
    held = hid_open_path("sim:adapter:0:0");
    ASSERT_NE(held, nullptr) << "opened again before it is pulled";
    LB_SLEEP(499);
    EXPECT_TRUE(listed());
    LB_SLEEP(1);
    EXPECT_FALSE(listed()) << "pulled 1.5 s after it was first let go";
    hid_close(held);
    LB_SLEEP(299);
    EXPECT_FALSE(listed());
    LB_SLEEP(1);
    hid_device_info* found = hid_enumerate(0x1FC9, 0x0081);
    ASSERT_NE(found, nullptr);
    EXPECT_STREQ(found->path, "sim:adapter:1:0") << "the next, 300 ms after the pull";
    hid_free_enumeration(found);
}

// Without the keys, every adapter is there from the start and stays when
// let go.
TEST_F(DiscoveryTest, AdaptersArePluggedInFromTheStartByDefault) {
    use("adapters=2");
    // The second adapter can be opened with no time having passed, and letting go of it must not
    // remove it from the list below.
    hid_device* held = hid_open_path("sim:adapter:1:0");
    ASSERT_NE(held, nullptr);
    hid_close(held);
    hid_device_info* found = hid_enumerate(0x1FC9, 0x0081);
    int entries = 0;
    for (const hid_device_info* e = found; e != nullptr; e = e->next) {
        ++entries;
    }
    hid_free_enumeration(found);
    EXPECT_EQ(entries, 2);
}

} // namespace

namespace {

// The old handle's fetches after the reboot request, and when the adapter
// was first opened again.
struct Departure {
    size_t old_handle_fetches = 0;
    uint64_t reopened_after_us = 0;
};

Departure departure_of(const std::vector<sim::TraceEntry>& trace) {
    Departure d;
    const uint64_t requested_at = trace.front().time_us;
    for (const auto& e : trace) {
        if (e.call == Call::Open) {
            d.reopened_after_us = e.time_us - requested_at;
            break;
        }
        d.old_handle_fetches += e.call == Call::GetFeature;
    }
    return d;
}

} // namespace

// A restarted adapter whose node is gone from the listing has left: its old
// handle is not asked a hundred times, whether it is away at the first probe
// or back already (as another node: a restarted adapter never comes back
// under its old path).
TEST_F(DiscoveryTest, TheOldHandleIsAskedNoLongerOnceItsNodeIsGone) {
    const struct {
        const char* what;
        const char* scenario;
        size_t old_handle_fetches;
        uint64_t reopened_before_us;
    } rows[] = {
        {"away at the first probe", "record=default;reboot_ms=2300", 1, 2'500'000},
        {"back as another node at the first probe", "record=default;reboot_ms=1500", 1, 2'500'000},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        use(row.scenario);
        ASSERT_EQ(reconnect(), 0);
        sim::clear_trace();
        lb_restart_result_t result = lb_restart_result_t::NotFound;
        EXPECT_EQ(reboot_reconnect(0, &result), 0);
        EXPECT_EQ(result, lb_restart_result_t::Confirmed);
        const Departure d = departure_of(sim::trace());
        EXPECT_EQ(d.old_handle_fetches, row.old_handle_fetches);
        EXPECT_GE(d.reopened_after_us, uint64_t{lb::kRebootSettleMs} * 1000);
        EXPECT_LT(d.reopened_after_us, row.reopened_before_us);
        hid_close(pHidDevice);
        pHidDevice = nullptr;
    }
}
