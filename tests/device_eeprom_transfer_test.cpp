// EEPROM transfers and the record's read and write against the adapter.
#include <gtest/gtest.h>

#include <cstring>
#include <numeric>
#include <string>

#include "lb_protocol.h"
#include "le.h"
#include "record_sum.h"
#include "sim_fixture.h"

namespace {

using lumo_test::record_sum;
using lumo_test::SimTest;
using sim::Call;

// Drives EEPROM transfers and the record's read and write through the globals pHidDevice and
// lb_eeprom_sys_cfg, then judges them by the simulator's trace of calls and its EEPROM bytes.
// SetUp leaves an adapter open; a test that needs other contents or a fault calls use() and then
// open_adapter() again. The record takes 64 bytes at address 3968, with crc at offset 2, len at 4,
// ver at 5 and serial from 12. Its checksum covers len bytes from offset 5, so a len of 59 reaches
// offset 63.
class EepromTransferTest : public SimTest {
  protected:
    void SetUp() override {
        SimTest::SetUp();
        open_adapter();
    }
    // The address stands little-endian in bytes 10 to 13 and the count in 14 to 17, so 3968 goes
    // out as 80 0F 00 00. A failed ASSERT leaves only this helper; the calling test runs on.
    static void expect_request(const sim::TraceEntry& e, uint8_t mode, uint32_t address,
                               uint32_t count) {
        ASSERT_EQ(e.call, Call::SendFeature);
        ASSERT_EQ(e.bytes.size(), 21u);
        EXPECT_EQ(e.bytes[1], 2);
        EXPECT_EQ(e.bytes[2], 0x10);
        EXPECT_EQ(e.bytes[6], 2) << "EEPROM";
        EXPECT_EQ(e.bytes[7], mode);
        EXPECT_EQ(lb::get_le32(&e.bytes[10]), address);
        EXPECT_EQ(lb::get_le32(&e.bytes[14]), count);
        for (size_t i : {3, 4, 5, 8, 9, 18, 19, 20}) {
            EXPECT_EQ(e.bytes[i], 0) << "byte " << i;
        }
    }
};

TEST_F(EepromTransferTest, RecordWriteIsOneRequestOneReportThenOneReadBack) {
    lb_eeprom_sys_cfg_init(nullptr, 0x20400, 0x0204);
    lb_eeprom_sys_cfg.app_state = 4;
    lb_eeprom_sys_cfg.reserved2[23] = 0x5A; // the last covered byte, not zero
    lb_eeprom_sys_cfg.crc = 0;              // stale; the write recomputes it
    EXPECT_EQ(lb_eeprom_sys_cfg_write(pHidDevice), 0);

    const auto trace = sim::trace();
    // In order: write request, data report, read request, fetch. The fixed indexes below need all
    // four.
    ASSERT_EQ(trace.size(), 4u);
    expect_request(trace[0], 1, 3968, 64);
    ASSERT_EQ(trace[1].call, Call::Write);
    ASSERT_EQ(trace[1].bytes.size(), 65u);
    expect_request(trace[2], 0, 3968, 64);
    EXPECT_EQ(trace[3].call, Call::GetFeature);
    EXPECT_EQ(trace[3].length, 65u);
    EXPECT_EQ(lb_eeprom_sys_cfg.crc, lb_eeprom_sys_cfg_crc(lb_eeprom_sys_cfg));
    uint8_t image[64];
    lb_eeprom_sys_cfg_pack(lb_eeprom_sys_cfg, image);
    EXPECT_EQ(std::memcmp(&trace[1].bytes[1], image, 64), 0);
    EXPECT_EQ(std::memcmp(&sim::eeprom()[3968], image, 64), 0);
    // Sums what the adapter holds with the test's own record_sum, so the check does not lean on
    // the library's crc function.
    const auto held = sim::eeprom();
    EXPECT_EQ(lb::get_le16(&held[3968 + 2]), record_sum(&held[3968], held[3968 + 4]))
        << "the crc the adapter received covers every byte it received";
}

TEST_F(EepromTransferTest, RecordReadIsOneRequestAndOneFetch) {
    use("record=default;app_ver=0x0203;serial=SN-42");
    open_adapter();
    lb_eeprom_sys_cfg_init(nullptr, 0x20400, 0x0204);
    EXPECT_EQ(lb_eeprom_sys_cfg_read(pHidDevice), 0);
    const auto trace = sim::trace();
    ASSERT_EQ(trace.size(), 2u);
    expect_request(trace[0], 0, 3968, 64);
    EXPECT_EQ(trace[1].call, Call::GetFeature);
    EXPECT_EQ(trace[1].length, 65u);
    EXPECT_EQ(lb_eeprom_sys_cfg.app_ver, 0x0203);
    EXPECT_STREQ(lb_eeprom_sys_cfg.serial, "SN-42");
    EXPECT_EQ(lb_eeprom_sys_cfg_check(), 0);
}

// 100 bytes travel as 64 + 36. In the second report bytes 1 to 36 carry the values 65 to 100, and
// bytes 37 to 64 are fill.
TEST_F(EepromTransferTest, OddCountsPadWritesAndTrimReads) {
    std::vector<uint8_t> data(100);
    std::iota(data.begin(), data.end(), 1);
    EXPECT_EQ(lb_write_eeprom(pHidDevice, data.data(), 0x100, 100), 0);
    const auto writes = calls(Call::Write);
    ASSERT_EQ(writes.size(), 2u);
    for (size_t i = 1 + 36; i < 65; ++i) {
        EXPECT_EQ(writes[1].bytes[i], 0xFF) << "byte " << i << " of the last report";
    }
    EXPECT_EQ(writes[1].bytes[36], 100);

    // Eight guard bytes follow the 100 asked for; copying the second 64-byte chunk whole would
    // overwrite them.
    std::vector<uint8_t> back(100 + 8, 0xEE);
    EXPECT_EQ(lb_read_eeprom(pHidDevice, back.data(), 0x100, 100), 0);
    EXPECT_TRUE(std::equal(data.begin(), data.end(), back.begin()));
    for (size_t i = 100; i < back.size(); ++i) {
        EXPECT_EQ(back[i], 0xEE) << "a read copies only the bytes of its count";
    }
}

TEST_F(EepromTransferTest, FailedDataReportKeepsTheNewRecordInMemory) {
    use("fault=eeprom_data:fail");
    open_adapter();
    lb_eeprom_sys_cfg_init(nullptr, 0x20400, 0x0204);
    lb_eeprom_sys_cfg.app_ver = 0x0300;
    // Can be taken while the crc field is still stale: the sum starts at offset 5, past the crc at
    // offsets 2 and 3.
    const uint16_t expected_crc = lb_eeprom_sys_cfg_crc(lb_eeprom_sys_cfg);
    EXPECT_LT(lb_eeprom_sys_cfg_write(pHidDevice), 0);
    EXPECT_EQ(lb_eeprom_sys_cfg.app_ver, 0x0300);
    EXPECT_EQ(lb_eeprom_sys_cfg.crc, expected_crc);
    // The scenario names no record, so these cells start out as 0xFF.
    EXPECT_EQ(sim::eeprom()[3968], 0xFF) << "nothing reached the EEPROM";
}

// Each fault breaks a different step, yet in all four the bare transfer reports success; only the
// record write's read-back turns the loss into a failure.
TEST_F(EepromTransferTest, AWriteThatDidNotLandFailsOnItsReadBack) {
    struct Case {
        const char* what;
        const char* scenario;
        int transfer; // lb_write_eeprom's own result: the data report decides
    } cases[] = {
        {"request refused", "record=default;fault=send:fail", 0},
        {"request lost on the way", "record=default;fault=eeprom_write:drop", 0},
        {"data report lost on the way", "record=default;fault=eeprom_data:drop", 0},
        {"read-back unanswered", "record=default;fault=eeprom_read:fail:0:all", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        use(c.scenario);
        open_adapter();
        const auto before = sim::eeprom();
        lb_eeprom_sys_cfg_init(nullptr, 0x20400, 0x0204);
        // Makes the new record differ from the one the adapter holds; with equal bytes the
        // read-back would match although the write was lost.
        lb_eeprom_sys_cfg.app_state = 4;
        EXPECT_LT(lb_eeprom_sys_cfg_write(pHidDevice), 0);
        EXPECT_EQ(count(Call::Write), 1u) << "the data report is still sent";
        // When only the read-back fails, the write itself has landed, so the snapshot no longer
        // applies.
        if (std::string(c.what) != "read-back unanswered") {
            EXPECT_EQ(sim::eeprom(), before) << "the record on the adapter is unchanged";
        }

        uint8_t image[64];
        lb_eeprom_sys_cfg_pack(lb_eeprom_sys_cfg, image);
        // A fault given without a repeat count is spent on its first hit, so the scenario is
        // loaded again to arm it for the bare transfer.
        use(c.scenario);
        open_adapter();
        EXPECT_EQ(lb_write_eeprom(pHidDevice, image, 3968, 64), c.transfer)
            << "the bare transfer passes over a lost request";
    }
}

// The adapter already holds the record but for its very last byte, and the
// write is lost: only a comparison of all 64 bytes sees it.
TEST_F(EepromTransferTest, TheReadBackComparesEveryByte) {
    lb_eeprom_sys_cfg_init(nullptr, 0x20400, 0x0204);
    lb_eeprom_sys_cfg.reserved2[23] = 0x5A;
    // Settled before packing, so that the adapter's copy carries the same crc the write will
    // compute; otherwise bytes 2 and 3 would differ too and give the loss away.
    lb_eeprom_sys_cfg.crc = lb_eeprom_sys_cfg_crc(lb_eeprom_sys_cfg);
    uint8_t image[64];
    lb_eeprom_sys_cfg_pack(lb_eeprom_sys_cfg, image);
    image[63] = 0x00;
    sim::Scenario s;
    s.set_record(image);
    // With the data report dropped, the read-back returns the planted image, which differs from
    // memory only at offset 63: 0x00 against 0x5A.
    s.faults.push_back({sim::Target::EepromData, sim::FaultMode::Drop});
    use(s);
    open_adapter();
    EXPECT_LT(lb_eeprom_sys_cfg_write(pHidDevice), 0);
}

// A refused request ends the read at once, while an unanswered fetch is tried 100 times before the
// read gives up. Either way the record in memory must keep its old bytes.
TEST_F(EepromTransferTest, FailedReadLeavesTheRecord) {
    struct Case {
        const char* scenario;
        size_t fetches; // a failed request is not followed by any fetch
    } cases[] = {{"record=default;fault=send:fail", 0},
                 {"record=default;fault=eeprom_read:fail:0:all", 100}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.scenario);
        use(c.scenario);
        open_adapter();
        lb_eeprom_sys_cfg_init(nullptr, 0x20300, 0x0203);
        const LB_EEPROM_SYS_CFG before = lb_eeprom_sys_cfg;
        EXPECT_LT(lb_eeprom_sys_cfg_read(pHidDevice), 0);
        EXPECT_EQ(std::memcmp(&before, &lb_eeprom_sys_cfg, 64), 0);
        EXPECT_EQ(count(Call::GetFeature), c.fetches);
    }
}

// The number of chunks is the count divided by 64 and rounded up, but at least one: 65 takes two,
// and 0 still takes one.
TEST_F(EepromTransferTest, EveryTransferMovesAtLeastOneChunk) {
    struct Case {
        uint32_t count;
        size_t chunks;
    } cases[] = {{0, 1}, {1, 1}, {64, 1}, {65, 2}, {128, 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.count);
        // The extra byte keeps the vector from being empty at count 0, when data() could be null.
        std::vector<uint8_t> data(c.count + 1, 0x3C);
        sim::clear_trace();
        EXPECT_EQ(lb_write_eeprom(pHidDevice, data.data(), 0x200, c.count), 0);
        const auto writes = calls(Call::Write);
        ASSERT_EQ(writes.size(), c.chunks);
        if (c.count == 0) {
            for (size_t i = 1; i < 65; ++i) {
                EXPECT_EQ(writes[0].bytes[i], 0xFF) << "an empty transfer sends only fill";
            }
        }
        sim::clear_trace();
        // The byte at index count is a guard. The write left only 0x3C and 0xFF in the chunks read
        // here, so a byte copied too far would replace the 0xEE visibly.
        std::vector<uint8_t> back(c.count + 1, 0xEE);
        EXPECT_EQ(lb_read_eeprom(pHidDevice, back.data(), 0x200, c.count), 0);
        EXPECT_EQ(count(Call::GetFeature), c.chunks);
        EXPECT_EQ(back[c.count], 0xEE) << "nothing is copied past the count";
    }
}

// The version decides, not the checksum: ver 1 becomes ver 2 with len 59 and a fresh crc, while
// versions 0 and 3 come through byte for byte.
TEST_F(EepromTransferTest, OnlyAVersionOneRecordIsUpgradedOnRead) {
    struct Case {
        const char* scenario;
        bool upgraded; // else kept exactly as read
        int check;
    } cases[] = {
        {"record=default;rec_ver=1;rec_len=40;rec_crc=0x1234;app_ver=0x0105", true, 0},
        // Serial bytes 25..27 and the flags byte lie past the old len: the
        // new crc must cover them.
        {"record=default;rec_ver=1;rec_len=20;rec_crc=0x1234;app_ver=0x0105;"
         "serial=ABCDEFGHIJKLMNOP;rec_flags=0x84",
         true, 0},
        // Any other version keeps its checksum, right or wrong.
        {"record=default;rec_ver=0;rec_crc=0x1234;app_ver=0x0105", false, -1},
        {"record=default;rec_ver=0;app_ver=0x0105", false, 0},
        {"record=default;rec_ver=3;rec_crc=0x1234;app_ver=0x0105", false, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.scenario);
        use(c.scenario);
        open_adapter();
        // The result speaks only for the transfer: rows with a wrong checksum give 0 here too, and
        // lb_eeprom_sys_cfg_check() tells them apart.
        EXPECT_EQ(lb_eeprom_sys_cfg_read(pHidDevice), 0);
        auto read = sim::eeprom();
        EXPECT_EQ(lb_eeprom_sys_cfg.app_ver, 0x0105) << "other fields stay as read";
        if (c.upgraded) {
            EXPECT_EQ(lb_eeprom_sys_cfg.ver, 2);
            EXPECT_EQ(lb_eeprom_sys_cfg.len, 59);
            read[3968 + 5] = 2; // the upgraded version is covered too
            // len and crc lie ahead of offset 5, outside the sum, so ver was the only covered byte
            // to patch.
            EXPECT_EQ(lb_eeprom_sys_cfg.crc, record_sum(&read[3968], 59));
        } else {
            uint8_t image[64];
            lb_eeprom_sys_cfg_pack(lb_eeprom_sys_cfg, image);
            EXPECT_EQ(std::memcmp(image, &read[3968], 64), 0);
        }
        EXPECT_EQ(lb_eeprom_sys_cfg_check(), c.check);
    }
}

// A version-1 record has no checksum the tool trusts: its serial is judged as
// a damaged record's is, and one that does not read as a serial never makes
// it into the valid record the upgrade makes.
TEST_F(EepromTransferTest, AVersionOneRecordsSerialMustReadAsOne) {
    const struct {
        const char* what;
        std::string serial; // all 16 bytes
        std::string kept;   // all 16 bytes after the read
    } rows[] = {
        {"readable, with a space", std::string("LB24 1234\0\0\0\0\0\0\0", 16),
         std::string("LB24 1234\0\0\0\0\0\0\0", 16)},
        {"readable, bytes after its NUL kept", std::string("LB24\0AAAAAAAAAAA", 16),
         std::string("LB24\0AAAAAAAAAAA", 16)},
        {"control and high bytes", std::string("LB24\x01\x02\x03\xff\xfe\x07XYZ\0\0\0", 16),
         std::string("000000000000\0\0\0\0", 16)},
        {"empty", std::string(16, '\0'), std::string("000000000000\0\0\0\0", 16)},
        {"erased bytes", std::string(16, '\xff'), std::string("000000000000\0\0\0\0", 16)},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        // A raw record with ver 1, len 40 and its crc bytes left zero; the serial goes to offsets
        // 12 to 27.
        uint8_t r[64] = {};
        lb::put_le16(&r[0], 0xF423);
        r[4] = 40;
        r[5] = 1;
        lb::put_le16(&r[6], 0x0203);
        std::memcpy(&r[12], row.serial.data(), 16);
        sim::Scenario s;
        s.set_record(r);
        use(s);
        open_adapter();
        ASSERT_EQ(lb_eeprom_sys_cfg_read(pHidDevice), 0);
        // Compares all 16 bytes, because a C string comparison would stop at a NUL and miss what
        // follows it.
        EXPECT_EQ(std::string(lb_eeprom_sys_cfg.serial, 16), row.kept);
        EXPECT_EQ(lb_eeprom_sys_cfg.ver, 2);
        EXPECT_EQ(lb_eeprom_sys_cfg.app_ver, 0x0203) << "the other fields stay as read";
        EXPECT_EQ(lb_eeprom_sys_cfg_check(), 0) << "the checksum covers the serial kept";
        if (pHidDevice != nullptr) {
            hid_close(pHidDevice);
            pHidDevice = nullptr;
        }
    }
}

// With len 34 the sum runs from offset 5 to 5 + 34 - 1 = 38. boot_chksum lies little-endian from
// offset 36, which puts its 0xAB at 38, while reserved2[10] falls at offset 50.
TEST_F(EepromTransferTest, ShortLenIsKeptAndSummedByALaterWrite) {
    lb_eeprom_sys_cfg_init(nullptr, 0x20400, 0x0204);
    lb_eeprom_sys_cfg.len = 34;
    lb_eeprom_sys_cfg.boot_chksum = 0x00AB0000; // offset 38, the last covered byte
    lb_eeprom_sys_cfg.reserved2[10] = 0x99;     // outside the 34 bytes
    ASSERT_EQ(lb_eeprom_sys_cfg_write(pHidDevice), 0);
    const auto e = sim::eeprom();
    EXPECT_EQ(e[3968 + 4], 34);
    EXPECT_EQ(lb::get_le16(&e[3968 + 2]), record_sum(&e[3968], 34));
}

} // namespace
