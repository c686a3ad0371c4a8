// The image transfer on its own: size checks, staging, the write, the pause,
// the checksum; and the built-in images paired with their checksum words.
#include "gui_fixture.h"

#include <numeric>

#include "all_Img.h"
#include "lb_protocol.h"
#include "update_job.h"
#include "wire.h"

namespace {

using lumo_test::Exchange;
using lumo_test::WindowTest;

// The transfer is the update job's; nothing here reads what the job says.
class SilentReporter : public lumo::JobReporter {
  public:
    void Progress(const lumo::JobProgress&) override {}
    void Say(const lumo::JobMessage&) override {}
    void RestartWait(unsigned) override {}
    void RecordDamaged() override {}
    void Result(const lumo::JobOutcome&) override {}
};

class ImageTransferTest : public WindowTest {
  protected:
    void SetUp() override {
        WindowTest::SetUp();
        open_adapter();
        lb_cfg.fwSectorSize = 4096;
        lb_cfg.fwSectorCount = 64;
        // The transfer is called on the test's thread.
        worker = new lumo::UpdateJob(reporter);
    }
    void TearDown() override {
        delete worker;
        WindowTest::TearDown();
    }
    int transfer(const std::vector<uint8_t>& image, uint32_t word) {
        return worker->WriteAesFwImgCommon(image.data(), static_cast<uint32_t>(image.size()), word);
    }
    // The checksum the adapter will report for an image padded to sectors.
    static uint32_t word_for(const std::vector<uint8_t>& image) {
        std::vector<uint8_t> padded(image);
        padded.resize((image.size() + 4095) / 4096 * 4096, 0xFF);
        return sim::flash_checksum(padded.data(), padded.size());
    }
    static std::vector<uint8_t> pattern(size_t size) {
        std::vector<uint8_t> v(size);
        std::iota(v.begin(), v.end(), 1);
        return v;
    }
    SilentReporter reporter;
    lumo::UpdateJob* worker = nullptr;
};

TEST_F(ImageTransferTest, RefusesBeforeSendingAnything) {
    struct Case {
        const char* what;
        uint16_t sector_size, sector_count;
        size_t image_size;
    } cases[] = {
        {"sector size 2048", 2048, 64, 36864},
        // Taken, the copy of 4096-byte sectors would be streamed at twice its size.
        {"sector size 8192", 8192, 64, 36864},
        {"sector size 8192, a one-sector image", 8192, 64, 100},
        {"sector size 65535", 65535, 64, 36864},
        {"sector size 0", 0, 64, 36864},
        {"9 sectors needed, 8 available", 4096, 8, 36864},
        {"no sectors available", 4096, 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        lb_cfg.fwSectorSize = c.sector_size;
        lb_cfg.fwSectorCount = c.sector_count;
        sim::clear_trace();
        EXPECT_EQ(transfer(pattern(c.image_size), 0), -1);
        EXPECT_TRUE(sim::trace().empty());
    }
}

TEST_F(ImageTransferTest, SectorCountsAndFill) {
    struct Case {
        size_t size;
        uint32_t sectors;
    } cases[] = {{4096, 1}, {4097, 2}, {5000, 2}, {36864, 9}, {1, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        use(sim::Scenario{});
        open_adapter();
        lb_cfg.fwSectorCount = 9; // exactly enough for the largest
        const auto image = pattern(c.size);
        const uint64_t start = clock.now_us();
        EXPECT_EQ(transfer(image, word_for(image)), 0);
        // The floor: the settle pause after each of the two requests and the
        // checksum's half second; the output reports add nothing.
        EXPECT_EQ(clock.now_us() - start, 2 * lb::kSendSettlePauseMs * 1000u + 500'000u);
        const auto xs = lumo_test::exchanges(sim::trace());
        ASSERT_EQ(xs.size(), 2u);
        EXPECT_EQ(xs[0].amount, c.sectors);
        EXPECT_EQ(xs[0].reports, int(c.sectors * 64));
        EXPECT_EQ(xs[1].kind, Exchange::Checksum);
        EXPECT_EQ(xs[1].amount, c.sectors);
        EXPECT_GE(xs[1].start_us - xs[0].end_us, 500'000u);
        const auto flash = sim::flash();
        EXPECT_TRUE(std::equal(image.begin(), image.end(), flash.begin()));
        for (size_t i = c.size; i < c.sectors * 4096u; ++i) {
            ASSERT_EQ(flash[i], 0xFF) << "byte " << i;
        }
    }
}

TEST_F(ImageTransferTest, ChecksumDecides) {
    const auto image = pattern(8192);
    EXPECT_EQ(transfer(image, word_for(image)), 0);
    EXPECT_EQ(transfer(image, word_for(image) ^ 1), -1);
}

TEST_F(ImageTransferTest, FailedWriteSkipsTheChecksum) {
    use("fault=fw_data:fail:5");
    open_adapter();
    EXPECT_EQ(transfer(pattern(8192), 0), -1);
    for (const auto& x : lumo_test::exchanges(sim::trace())) {
        EXPECT_NE(x.kind, Exchange::Checksum);
    }
}

TEST_F(ImageTransferTest, UnansweredChecksumFails) {
    use("fault=checksum:fail:0:all");
    open_adapter();
    const auto image = pattern(4096);
    EXPECT_EQ(transfer(image, word_for(image)), -1);
}

TEST_F(ImageTransferTest, BuiltInImagesArePairedWithTheirWords) {
    const std::vector<uint8_t> app(fw_AesImage, fw_AesImage + sizeof fw_AesImage);
    const std::vector<uint8_t> boot(blfw_AesImage, blfw_AesImage + sizeof blfw_AesImage);
    EXPECT_EQ(sizeof fw_AesImage, 36864u);
    EXPECT_EQ(sizeof blfw_AesImage, 12288u);
    EXPECT_EQ(word_for(app), fw_AesImage_chksum);
    EXPECT_EQ(word_for(boot), blfw_AesImage_chksum);
    EXPECT_EQ(transfer(app, fw_AesImage_chksum), 0);
    EXPECT_EQ(transfer(boot, blfw_AesImage_chksum), 0);
    EXPECT_NE(boot_AesImage_chksum, 0u);
}

} // namespace
