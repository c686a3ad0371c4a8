// The window itself: layout, title, options, icon, and its lifetime with a
// running worker.
#include "gui_fixture.h"

#include <wx/sizer.h>
#include <wx/thread.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace {

using lumo_test::WindowTest;
using sim::Call;

class WindowLayoutTest : public WindowTest {
  protected:
    wxSizer* row() { return dialog->GetSizer()->GetItem(size_t(0))->GetSizer(); }
    wxRect left_column() { return row()->GetItem(size_t(0))->GetRect(); }
    wxRect right_column() { return row()->GetItem(size_t(1))->GetRect(); }
    void resize(int w, int h) {
        dialog->SetSize(w, h);
        dialog->Layout();
        pump();
    }
};

TEST_F(WindowLayoutTest, StartsWithTitleNameAndControlsAsBuilt) {
    EXPECT_EQ(dialog->GetTitle(), "Norel QX7 Adapter Firmware Update Tools V2.4.0");
    EXPECT_EQ(dialog->GetName(), "MainDialogBaseClass");
    EXPECT_EQ(model(), "Model :");
    EXPECT_EQ(version(), "Version:");
    EXPECT_EQ(serial(), "Serial:");
    EXPECT_EQ(status(), "No Device found");
    EXPECT_EQ(result(), "");
    EXPECT_EQ(dialog->GetGaugeProgress()->GetRange(), 10);
    EXPECT_EQ(dialog->GetGaugeProgress()->GetValue(), 0);
    EXPECT_TRUE(dialog->GetBtnSearch()->IsEnabled());
    EXPECT_FALSE(update_enabled());
    for (wxCheckBox* box : {dialog->GetCheckBoxForceApp(), dialog->GetCheckBoxForceBootloader(),
                            dialog->GetCheckBoxUsbTest()}) {
        EXPECT_FALSE(box->IsShown()) << box->GetLabel();
        EXPECT_FALSE(box->GetValue()) << box->GetLabel();
    }
    EXPECT_EQ(dialog->GetCheckBoxForceApp()->GetLabel(), "Force App Update");
    EXPECT_EQ(dialog->GetCheckBoxForceBootloader()->GetLabel(), "Force Bootloader Update");
    EXPECT_EQ(dialog->GetCheckBoxUsbTest()->GetLabel(), "Do USB Test");
    EXPECT_TRUE(dialog->HasFlag(wxRESIZE_BORDER));
    EXPECT_TRUE(dialog->HasFlag(wxCLOSE_BOX));
}

TEST_F(WindowLayoutTest, RecordHoldsTheDefaultsAfterStart) {
    EXPECT_EQ(lb_eeprom_sys_cfg.bundle_ver, 0x20400u);
    EXPECT_EQ(lb_eeprom_sys_cfg.app_ver, 0x0204);
    EXPECT_STREQ(lb_eeprom_sys_cfg.serial, "000000000000");
    EXPECT_EQ(lb_eeprom_sys_cfg_check(), 0);
}

TEST_F(WindowLayoutTest, ControlsComeInCreationAndTabOrder) {
    const wxWindow* expected[] = {
        dialog->GetStaticTextModel(),  dialog->GetStaticTextVersion(),
        dialog->GetStaticTextSerial(), dialog->GetStaticTextStatus(),
        dialog->GetStaticTextResult(), dialog->GetGaugeProgress(),
        dialog->GetStaticTextNote(),   dialog->GetBtnSearch(),
        dialog->GetBtnUpdate(),        dialog->GetBtnCopyReport(),
        dialog->GetCheckBoxForceApp(), dialog->GetCheckBoxForceBootloader(),
        dialog->GetCheckBoxUsbTest(),
    };
    const wxWindowList& children = dialog->GetChildren();
    ASSERT_EQ(children.size(), std::size(expected));
    size_t i = 0;
    for (const wxWindow* child : children) {
        EXPECT_EQ(child, expected[i]) << "child " << i;
        ++i;
    }
}

TEST_F(WindowLayoutTest, SizesAndMinimum) {
    EXPECT_EQ(dialog->GetMinSize(), wxSize(500, 300));
    EXPECT_GE(dialog->GetStaticTextStatus()->GetSize().x, 300);
    EXPECT_GE(dialog->GetStaticTextStatus()->GetSize().y, 100);
    EXPECT_GE(dialog->GetGaugeProgress()->GetSize().x, 300);
    resize(200, 100);
    EXPECT_GE(dialog->GetSize().x, 500);
    EXPECT_GE(dialog->GetSize().y, 300);
}

TEST_F(WindowLayoutTest, BothColumnsGrowAlikeAndOnlyTheInfoBlockGrowsInHeight) {
    resize(700, 400);
    const wxRect left1 = left_column(), right1 = right_column();
    const int status_top1 = dialog->GetStaticTextStatus()->GetPosition().y;
    const int model_top1 = dialog->GetStaticTextModel()->GetPosition().y;
    resize(900, 600);
    const wxRect left2 = left_column(), right2 = right_column();
    EXPECT_EQ(left2.width - left1.width, 100);
    EXPECT_EQ(right2.width - right1.width, 100);
    EXPECT_EQ(dialog->GetStaticTextStatus()->GetPosition().y - status_top1, 200);
    EXPECT_EQ(dialog->GetStaticTextModel()->GetPosition().y, model_top1);
    for (wxButton* b : {dialog->GetBtnSearch(), dialog->GetBtnUpdate()}) {
        EXPECT_EQ(b->GetRect().GetRight(), right2.GetRight()) << "flush with the column's edge";
    }
}

TEST_F(WindowLayoutTest, LogoBecomesTheIconOfEveryWindow) {
    const wxIconBundle& icons = dialog->GetIcons();
    ASSERT_EQ(icons.GetIconCount(), 1u);
    EXPECT_EQ(icons.GetIconByIndex(0).GetWidth(), 128);
    EXPECT_EQ(icons.GetIconByIndex(0).GetHeight(), 128);
    MainDialogBaseClass second(nullptr, wxID_ANY, "second");
    EXPECT_EQ(second.GetTitle(), "second");
    EXPECT_EQ(second.GetIcons().GetIconCount(), 1u);
    EXPECT_EQ(second.GetIcons().GetIconByIndex(0).GetWidth(), 128);
}

TEST_F(WindowLayoutTest, BaseClassSkipsClicksAndMainDialogHandlesThem) {
    MainDialogBaseClass base(nullptr);
    sim::clear_trace();
    wxCommandEvent click(wxEVT_BUTTON, base.GetBtnSearch()->GetId());
    click.SetEventObject(base.GetBtnSearch());
    EXPECT_FALSE(base.GetBtnSearch()->GetEventHandler()->ProcessEvent(click));
    EXPECT_TRUE(sim::trace().empty());

    use("adapters=0");
    search();
    EXPECT_EQ(status(), "Unable To Connect to Device");
}

class WindowLifetimeTest : public WindowTest {
  protected:
    // Holds the worker inside its first pause until a stop is requested.
    void hold_worker_in_first_pause() {
        clock.on_sleep([this](uint64_t) {
            held = true;
            while (!thread_stop) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
    }
    std::atomic<bool> held{false};
};

TEST_F(WindowLifetimeTest, ClosingWithNoWorkerClosesAtOnce) {
    testing::internal::CaptureStderr();
    delete dialog;
    dialog = nullptr;
    const std::string out = testing::internal::GetCapturedStderr();
    EXPECT_EQ(out.find("MYFRAME: deleting thread"), std::string::npos);
    const auto trace = sim::trace();
    ASSERT_FALSE(trace.empty());
    EXPECT_EQ(trace.back().call, Call::Exit);
}

TEST_F(WindowLifetimeTest, ClosingDuringASearchStopsAndAwaitsTheWorker) {
    use("fault=config:fail:0:all"); // the adapter answers nothing
    hold_worker_in_first_pause();
    press(dialog->GetBtnSearch());
    ASSERT_TRUE(pump_until([&] { return held.load(); }));

    testing::internal::CaptureStderr();
    const auto start = std::chrono::steady_clock::now();
    delete dialog;
    dialog = nullptr;
    const auto took = std::chrono::steady_clock::now() - start;
    const std::string out = testing::internal::GetCapturedStderr();
    clock.on_sleep(nullptr);

    EXPECT_LT(took, lumo_test::Bound(std::chrono::seconds(5))) << "the destruction must not hang";
    size_t lines = 0;
    for (size_t at = out.find("MYFRAME: deleting thread"); at != std::string::npos;
         at = out.find("MYFRAME: deleting thread", at + 1)) {
        ++lines;
    }
    EXPECT_EQ(lines, 1u);
    EXPECT_TRUE(thread_stop);
    // The device is closed, and hidapi shut down, after the worker's last
    // exchange.
    const auto trace = sim::trace();
    ASSERT_GE(trace.size(), 2u);
    EXPECT_EQ(trace[trace.size() - 2].call, Call::Close);
    EXPECT_EQ(trace.back().call, Call::Exit);
    EXPECT_EQ(sim::open_handles(), 0);
    EXPECT_EQ(pHidDevice, nullptr);
}

// The worker's thread must have ended, not only its object: the program
// exits right after the window, and a thread still inside the toolkit's
// thread teardown then meets the libraries' globals being destroyed (a crash
// at exit). The mark's destructor runs at the very end of the worker's
// thread, after all of that teardown, and takes its time.
std::atomic<bool> workerThreadEnded{false};

struct ThreadEndMark {
    ~ThreadEndMark() {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        workerThreadEnded = true;
    }
};

TEST_F(WindowLifetimeTest, ClosingEndsTheWorkersThreadBeforeTheWindowIsGone) {
    for (const bool stopped : {true, false}) {
        SCOPED_TRACE(stopped ? "closed during the search" : "closed after it");
        if (dialog == nullptr) {
            dialog = make_dialog();
        }
        workerThreadEnded = false;
        held = false;
        use("fault=config:fail:0:all");
        clock.on_sleep([this, stopped](uint64_t) {
            if (wxThread::IsMain()) {
                return;
            }
            thread_local ThreadEndMark mark;
            held = true;
            while (stopped && !thread_stop) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
        press(dialog->GetBtnSearch());
        ASSERT_TRUE(pump_until([&] { return held.load(); }));
        if (!stopped) {
            ASSERT_TRUE(pump_until([&] { return !worker_running(); }));
        }
        delete dialog;
        dialog = nullptr;
        clock.on_sleep(nullptr);
        EXPECT_TRUE(workerThreadEnded) << "the window was gone while its worker's thread still ran";
    }
}

// With real hidapi, a handle closed or a library shut down under a call still
// inside it is freed memory or a crash; the window must let its worker finish
// the exchange first.
class CloseDuringAnExchangeTest : public WindowTest {
  protected:
    // Presses the button and closes the window while the job is inside its
    // first exchange on the open handle.
    void close_inside_first_exchange(wxButton* button) {
        sim::clear_trace();
        // Held inside the call once the window asked the job to stop, until
        // a close or exit under it has been noted; a window that waits for
        // its worker makes none, and the hold ends after a second.
        std::atomic<bool> inside{false};
        clock.on_sleep([&](uint64_t us) {
            if (us != kLatencyUs || pHidDevice == nullptr || inside) {
                return;
            }
            inside = true;
            while (!thread_stop) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(1);
            while (sim::misuse().empty() && std::chrono::steady_clock::now() < until) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
        press(button);
        ASSERT_TRUE(pump_until([&] { return inside.load(); }));
        delete dialog;
        dialog = nullptr;
        clock.on_sleep(nullptr);

        EXPECT_TRUE(sim::misuse().empty());
        const auto trace = sim::trace();
        ASSERT_GE(trace.size(), 2u);
        EXPECT_EQ(trace[trace.size() - 2].call, Call::Close);
        EXPECT_EQ(trace.back().call, Call::Exit);
        EXPECT_EQ(sim::open_handles(), 0);
    }
    // Every exchange with the adapter pauses this long inside its call.
    static constexpr uint64_t kLatencyUs = 7;
};

TEST_F(CloseDuringAnExchangeTest, OfTheSearch) {
    use("record=default;latency_us=7");
    close_inside_first_exchange(dialog->GetBtnSearch());
}

TEST_F(CloseDuringAnExchangeTest, OfTheUpdate) {
    use("record=default;bundle=0x20300;app_ver=0x0203;latency_us=7");
    search();
    ASSERT_TRUE(update_enabled()) << status();
    close_inside_first_exchange(dialog->GetBtnUpdate());
}

TEST_F(WindowLifetimeTest, ClosingWhileTheDamagedRecordBoxWaitsEndsTheWait) {
    // No event loop runs once destruction starts; the worker must stop
    // waiting for the box it asked for.
    use("record=erased");
    press(dialog->GetBtnSearch());
    // Do not pump: the box is never shown, as during a destruction. Once the
    // damaged record has been fetched the worker asks for the box whatever the
    // closing does: no stop check lies between the fetch and the wait.
    const auto fetched = [] {
        bool asked = false;
        for (const auto& e : sim::trace()) {
            if (e.call == Call::SendFeature && e.bytes.size() == 21 && e.bytes[1] == 0x02 &&
                e.bytes[6] == 2 && e.bytes[7] == 0) {
                asked = true;
            } else if (asked && e.call == Call::GetFeature && e.result == 65) {
                return true;
            }
        }
        return false;
    };
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!fetched()) {
        ASSERT_LT(std::chrono::steady_clock::now(), limit) << "the record was never fetched";
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_TRUE(worker_running());
    const auto start = std::chrono::steady_clock::now();
    delete dialog;
    dialog = nullptr;
    EXPECT_LT(std::chrono::steady_clock::now() - start, lumo_test::Bound(std::chrono::seconds(5)));
    EXPECT_EQ(message_boxes.shown, 0);
}

} // namespace
