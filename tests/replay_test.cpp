// A session recorded and replayed, in virtual time: the search and the
// update run against the simulated adapter with the recorder on, then again
// against the simulated adapter replaying that recording. The replay must
// give the same exchanges with the same results and the same outcome, for a
// full and an application-only update and for each failure row (the checksum
// that does not match, the record that does not read back, the adapter that
// never comes back, an unplug during each image's stream and during the
// restart wait); a tool that asks something else is stopped with the
// exchange named; a recording that cannot be read is refused.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "search_job.h"
#include "sim_fixture.h"
#include "sim_variable.h"
#include "update_job.h"

namespace {

using lumo_test::SimTest;

constexpr char kOld[] = "record=default;app_ver=0x0203;bundle=0x20300;serial=LB2412345678";
const std::string kFull = std::string(kOld) + ";boot=0x0201";

class SilentReporter : public lumo::JobReporter {
  public:
    void Progress(const lumo::JobProgress&) override {}
    void Say(const lumo::JobMessage&) override {}
    void RestartWait(unsigned) override {}
    void RecordDamaged() override {}
    void Result(const lumo::JobOutcome&) override {}
};

// What a run of the tool did: its jobs' outcomes, and each hidapi call the
// simulated adapter saw with its result.
struct ToolRun {
    lumo::JobOutcome search;
    bool update_ran = false;
    lumo::JobOutcome update;
    std::vector<std::string> calls;
};

class ReplayTest : public SimTest {
  protected:
    void SetUp() override {
        SimTest::SetUp();
        const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
        path = (std::filesystem::temp_directory_path() /
                (std::string("lumo-replay-test-") + test->name() + "-" +
                 std::to_string(reinterpret_cast<uintptr_t>(this)) + ".txt"))
                   .string();
        sim::set_replay_failure([this](const std::string& why) { mismatches.push_back(why); });
    }
    void TearDown() override {
        sim::set_replay_failure(nullptr);
        std::remove(path.c_str());
        SimTest::TearDown();
    }

    // The window's or the command line's run: hidapi started, a search, the
    // update it offers, everything closed.
    ToolRun run_tool(bool update = true) {
        SilentReporter reporter;
        ToolRun run;
        lb_hid_init();
        lumo::SearchOptions options;
        options.may_write = true;
        lumo::SearchJob search(reporter, options);
        const bool offered = search.SearchDevice() == 0;
        run.search = search.outcome();
        if (offered && update) {
            lumo::UpdateJob job(reporter, &search.outcome());
            job.Entry_Update();
            run.update = job.outcome();
            run.update_ran = true;
        }
        lb_close(&pHidDevice);
        lb_hid_free_enumeration(pDevices);
        pDevices = nullptr;
        for (const sim::TraceEntry& e : sim::trace()) {
            run.calls.push_back(std::string(sim::call_name(e.call)) + " " +
                                std::to_string(e.result));
        }
        return run;
    }

    ToolRun recorded(const std::string& scenario) {
        use(scenario);
        EXPECT_EQ(lb_record_start(path.c_str(), "test", "1", "test"), 0);
        ToolRun run = run_tool();
        EXPECT_EQ(lb_record_stop(), 0);
        return run;
    }

    ToolRun replayed(bool update = true) {
        use("replay=" + path);
        EXPECT_EQ(sim::state_error(), "");
        return run_tool(update);
    }

    std::vector<std::string> recording_lines() const {
        std::ifstream in(path);
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);) {
            lines.push_back(line);
        }
        return lines;
    }
    void rewrite(const std::vector<std::string>& lines) const {
        std::ofstream out(path, std::ios::trunc);
        for (const std::string& line : lines) {
            out << line << "\n";
        }
    }

    std::string path;
    std::vector<std::string> mismatches;
    // The placeholder images may go to the simulated adapter only.
    lumo_test::SimVariable selected{"test"};
};

void expect_same_outcome(const lumo::JobOutcome& a, const lumo::JobOutcome& b) {
    EXPECT_EQ(a.outcome, b.outcome);
    EXPECT_EQ(a.reason, b.reason);
    EXPECT_EQ(a.failed_step, b.failed_step);
    EXPECT_EQ(a.refusal, b.refusal);
    EXPECT_EQ(a.restart_failure, b.restart_failure);
    EXPECT_EQ(a.bootloader_written, b.bootloader_written);
    EXPECT_EQ(a.application_written, b.application_written);
    EXPECT_EQ(a.adapter.serial, b.adapter.serial);
    EXPECT_EQ(a.adapter.path, b.adapter.path);
    EXPECT_EQ(a.after.has_value(), b.after.has_value());
}

struct Row {
    const char* what;
    std::string scenario;
    lumo::Outcome outcome;
    lumo::FailReason reason;
    lumo::UpdateStep step;
    lumo::RestartFailure restart = lumo::RestartFailure::None;
};

TEST_F(ReplayTest, EachRowReplaysToTheSameExchangesAndOutcome) {
    using lumo::FailReason;
    using lumo::Outcome;
    using lumo::RestartFailure;
    using lumo::UpdateStep;
    const Row rows[] = {
        {"full update", kFull, Outcome::Finished, FailReason::None, UpdateStep::None},
        {"application only", kOld, Outcome::Finished, FailReason::None, UpdateStep::None},
        {"checksum that does not match", std::string(kOld) + ";bad_checksum", Outcome::Failed,
         FailReason::ImageNotConfirmed, UpdateStep::ApplicationImage},
        {"record that does not read back", kFull + ";fault=eeprom_write:drop", Outcome::Failed,
         FailReason::RecordNotWritten, UpdateStep::MarkedRecord},
        {"adapter that never comes back", kFull + ";no_return", Outcome::Failed,
         FailReason::AdapterNotBack, UpdateStep::Restart, RestartFailure::NotFound},
        {"unplugged in the bootloader-update image", kFull + ";unplug=fw_data:100", Outcome::Failed,
         FailReason::ImageNotConfirmed, UpdateStep::BootloaderImage},
        {"unplugged in the application image", kFull + ";unplug=fw_data:400", Outcome::Failed,
         FailReason::ImageNotConfirmed, UpdateStep::ApplicationImage},
        {"unplugged in the restart wait", kFull + ";unplug=reboot:1", Outcome::Failed,
         FailReason::AdapterNotBack, UpdateStep::Restart, RestartFailure::NotFound},
        // Each other cause of a restart not confirmed; the first and the
        // fourth end at a bound of the tool's own clock (10 s, 5 s).
        {"the request ignored", kFull + ";guard=0x12345678", Outcome::Failed,
         FailReason::AdapterNotBack, UpdateStep::Restart, RestartFailure::StillAnswering},
        {"two adapters at its port",
         kFull + ";adapter;usb_serial=LB0002;port=1-1;appears_at_reboot", Outcome::Failed,
         FailReason::AdapterNotBack, UpdateStep::Restart, RestartFailure::SeveralAdapters},
        {"another adapter in its place",
         kFull + ";reboot_ms=5000;adapter;usb_serial=LB0002;serial=LB2499999999;port=1-1;"
                 "appears_at_reboot",
         Outcome::Failed, FailReason::AdapterNotBack, UpdateStep::Restart,
         RestartFailure::SerialDiffers},
        {"the confirming reads run out of time", kFull + ";fault=eeprom_read:fail:2:all",
         Outcome::Failed, FailReason::AdapterNotBack, UpdateStep::Restart,
         RestartFailure::ReadsTimedOut},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        mismatches.clear();
        const ToolRun first = recorded(row.scenario);
        ASSERT_TRUE(first.update_ran);
        EXPECT_EQ(first.update.outcome, row.outcome);
        EXPECT_EQ(first.update.reason, row.reason);
        EXPECT_EQ(first.update.failed_step, row.step);
        EXPECT_EQ(first.update.restart_failure, row.restart);
        const ToolRun again = replayed();
        EXPECT_TRUE(mismatches.empty()) << mismatches.front();
        expect_same_outcome(again.search, first.search);
        ASSERT_TRUE(again.update_ran);
        expect_same_outcome(again.update, first.update);
        EXPECT_EQ(again.calls, first.calls)
            << again.calls.size() << " calls, recorded " << first.calls.size();
        EXPECT_EQ(sim::reboots(), 0) << "the replay reached the scenario's adapter";
    }
}

TEST_F(ReplayTest, AToolThatAsksSomethingElseIsStoppedWithTheExchangeNamed) {
    recorded(kFull);
    // Only the search this time: the tool closes where the update began.
    const ToolRun run = replayed(false);
    ASSERT_EQ(mismatches.size(), 1u);
    const std::regex said(R"(^replay of (\S+): exchange (\d+) \(line (\d+)\): the tool asked )"
                          R"("close handle=1", the recording holds "(\d+) [0-9.]+ [0-9.]+ send )"
                          R"(handle=1 length=21 result=21 data=0002.*" \(another call\)$)");
    std::smatch m;
    ASSERT_TRUE(std::regex_match(mismatches[0], m, said)) << mismatches[0];
    EXPECT_EQ(m[1], std::filesystem::path(path).filename().string());
    EXPECT_EQ(m[2], m[4]) << "the exchange named is the one on the line";
    EXPECT_EQ(std::stoul(m[3]), std::stoul(m[2]) + 1 + 1) << "header and one listing's entry";
    // Refused from there on, without another word.
    EXPECT_EQ(run.calls.back(), "exit -1");
}

TEST_F(ReplayTest, ARequestThatDiffersIsNamedByTheFieldThatDiffers) {
    recorded(kOld);
    std::vector<std::string> lines = recording_lines();
    // The tool asks for its configuration (command 05); make the recording
    // say it asked for a checksum (06) there.
    const size_t first_send = [&] {
        for (size_t i = 0; i < lines.size(); ++i) {
            if (lines[i].find(" send ") != std::string::npos) {
                return i;
            }
        }
        return lines.size();
    }();
    ASSERT_LT(first_send, lines.size());
    const size_t data = lines[first_send].find("data=0005");
    ASSERT_NE(data, std::string::npos) << lines[first_send];
    lines[first_send].replace(data, 9, "data=0006");
    rewrite(lines);
    replayed();
    ASSERT_FALSE(mismatches.empty());
    EXPECT_NE(mismatches[0].find("the tool asked \"send handle=1 length=21 data=0005"),
              std::string::npos)
        << mismatches[0];
    EXPECT_NE(mismatches[0].find("(data differs)"), std::string::npos) << mismatches[0];
}

TEST_F(ReplayTest, ARecordingCutShortEndsTheReplayWhereItEnds) {
    recorded(kOld);
    std::vector<std::string> lines = recording_lines();
    // As a run killed inside an image's stream leaves it: the last line
    // kept is an output report of the image.
    lines.resize(60);
    ASSERT_NE(lines.back().find(" write handle=1 length=65 result=65 report_crc="),
              std::string::npos)
        << lines.back();
    const long last = std::stol(lines.back());
    rewrite(lines);
    replayed();
    ASSERT_FALSE(mismatches.empty());
    const std::string next = ": exchange " + std::to_string(last + 1) +
                             ": the tool asked \"write handle=1 length=65 report_crc=";
    EXPECT_NE(mismatches[0].find(next), std::string::npos) << mismatches[0];
    EXPECT_NE(mismatches[0].find("the recording ends after exchange " + std::to_string(last)),
              std::string::npos)
        << mismatches[0];
    EXPECT_EQ(mismatches[0].find("data="), std::string::npos) << "no image bytes said";
}

TEST_F(ReplayTest, ARecordingThatCannotBeReadIsRefused) {
    const struct {
        const char* what;
        std::vector<std::string> lines;
        const char* error;
    } cases[] = {
        {"not a recording", {"hello"}, "is not a recording of version 1"},
        {"a later version",
         {"lumo-update-recording 2 program=x"},
         "is not a recording of version 1"},
        {"an exchange missing",
         {"lumo-update-recording 1 program=t", "1 0.000 0.001 init result=0",
          "3 0.000 0.001 exit result=0"},
         "is exchange 3, not 2"},
        {"a call it does not know",
         {"lumo-update-recording 1 program=t", "1 0.000 0.001 reset result=0"},
         "has a call this reader does not know: reset"},
        {"data that is not hex",
         {"lumo-update-recording 1 program=t",
          "1 0.000 0.001 send handle=1 length=2 result=2 data=0g"},
         "has data that is not hex"},
        {"an entry outside a listing",
         {"lumo-update-recording 1 program=t", "1 0.000 0.001 init result=0",
          "1 0.000 0.001 entry path=x"},
         "lists an entry outside a listing"},
        {"no time", {"lumo-update-recording 1 program=t", "1 init result=0"}, "is not an exchange"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        rewrite(c.lines);
        use("replay=" + path);
        EXPECT_NE(sim::state_error().find(c.error), std::string::npos) << sim::state_error();
    }
    use("replay=" + path + ".missing");
    EXPECT_NE(sim::state_error().find("cannot read the recording"), std::string::npos);
    sim::Scenario s;
    std::string error;
    EXPECT_FALSE(sim::parse_scenario("replay=", s, error));
    EXPECT_EQ(error, "replay wants a recording's file name");
}

} // namespace
