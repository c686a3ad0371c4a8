// Real-time figures of the two jobs against the simulated adapter with no
// latency of its own: wall time against the protocol's floor, CPU time, the
// GUI thread's longest stall while a job runs, and peak memory; and the
// command line's `update --yes` (its search, then the update, driven as the
// program drives them). It prints; it asserts nothing about speed.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <wx/app.h>
#include <wx/evtloop.h>
#include <wx/image.h>
#include <wx/log.h>
#include <wx/timer.h>

#include "MainDialog.h"
#include "commands.h"
#include "lbMain.h"
#include "sim.h"
#include "toolkit_asserts.h"

namespace {

using Clock = std::chrono::steady_clock;

class BenchApp : public wxApp {
  public:
    bool OnInit() override { return true; }
};

double cpu_seconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_utime.tv_sec + u.ru_utime.tv_usec / 1e6 + u.ru_stime.tv_sec +
           u.ru_stime.tv_usec / 1e6;
}

double thread_cpu_seconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return t.tv_sec + t.tv_nsec / 1e9;
}

double children_cpu_seconds() {
    rusage u{};
    getrusage(RUSAGE_CHILDREN, &u);
    return u.ru_utime.tv_sec + u.ru_utime.tv_usec / 1e6 + u.ru_stime.tv_sec +
           u.ru_stime.tv_usec / 1e6;
}

long peak_rss_kib() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss;
}

struct Run {
    double wall_ms;
    double worker_cpu_ms; // the process's CPU time less the GUI thread's
    double gui_cpu_ms;
    double longest_gui_stall_ms;
};

// Measures how late a 5 ms timer ticks: the longest time the GUI thread was
// kept from its event loop.
class StallMeter : public wxTimer {
  public:
    void Notify() override {
        const auto now = Clock::now();
        if (last_ != Clock::time_point{}) {
            const double gap = std::chrono::duration<double, std::milli>(now - last_).count();
            longest = std::max(longest, gap - kPeriodMs);
        }
        last_ = now;
    }
    static constexpr int kPeriodMs = 5;
    double longest = 0;

  private:
    Clock::time_point last_{};
};

bool worker_running(MainDialog& dialog) {
    return dialog.pThread != nullptr;
}

Run run_job(MainDialog& dialog, wxButton* button) {
    wxGUIEventLoop loop;
    wxEventLoopActivator active(&loop);
    StallMeter meter;
    Clock::time_point done;
    auto on_done = [&](wxThreadEvent& event) {
        done = Clock::now();
        loop.ScheduleExit();
        event.Skip();
    };
    dialog.Bind(wxEVT_THREAD, on_done, ID_THREAD_DONE);
    meter.Start(StallMeter::kPeriodMs);

    const double cpu0 = cpu_seconds();
    const double gui0 = thread_cpu_seconds();
    const auto start = Clock::now();
    wxCommandEvent click(wxEVT_BUTTON, button->GetId());
    click.SetEventObject(button);
    button->GetEventHandler()->ProcessEvent(click);
    loop.Run();
    const double cpu1 = cpu_seconds();
    const double gui1 = thread_cpu_seconds();

    meter.Stop();
    dialog.Unbind(wxEVT_THREAD, on_done, ID_THREAD_DONE);
    while (worker_running(dialog)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return {std::chrono::duration<double, std::milli>(done - start).count(),
            ((cpu1 - cpu0) - (gui1 - gui0)) * 1000, (gui1 - gui0) * 1000, meter.longest};
}

// The command line's `update --yes` in this process, its output thrown
// away (it prints plain lines, as into a pipe). The job runs on the calling
// thread, as in the program: all its CPU time is the job's.
Run run_cli_update() {
    lumo::cli::Arguments args;
    args.action = lumo::cli::Action::Update;
    args.yes = true;
    std::fflush(stdout);
    const int saved = dup(STDOUT_FILENO);
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, STDOUT_FILENO);
    close(null);

    const double cpu0 = cpu_seconds();
    const auto start = Clock::now();
    const lumo::cli::ExitStatus status = lumo::cli::RunUpdate(args);
    const auto done = Clock::now();
    const double cpu1 = cpu_seconds();
    lb_close(&pHidDevice);

    std::fflush(stdout);
    dup2(saved, STDOUT_FILENO);
    close(saved);
    if (status != lumo::cli::kSuccess) {
        std::fprintf(stderr, "the command line's update ended with status %d\n", status);
        std::exit(1);
    }
    return {std::chrono::duration<double, std::milli>(done - start).count(), (cpu1 - cpu0) * 1000,
            0, 0};
}

// The command line's `update --all --yes` over a hub, in this process: one
// job and one thread per adapter.
Run run_cli_all() {
    lumo::cli::Arguments args;
    args.action = lumo::cli::Action::UpdateAll;
    args.yes = true;
    std::fflush(stdout);
    const int saved = dup(STDOUT_FILENO);
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, STDOUT_FILENO);
    close(null);

    const double cpu0 = cpu_seconds();
    const auto start = Clock::now();
    const lumo::cli::ExitStatus status = lumo::cli::RunUpdateAll(args);
    const auto done = Clock::now();
    const double cpu1 = cpu_seconds();

    std::fflush(stdout);
    dup2(saved, STDOUT_FILENO);
    close(saved);
    if (status != lumo::cli::kSuccess) {
        std::fprintf(stderr, "the command line's update --all ended with status %d\n", status);
        std::exit(1);
    }
    return {std::chrono::duration<double, std::milli>(done - start).count(), (cpu1 - cpu0) * 1000,
            0, 0};
}

#ifdef LUMO_BENCH_UMOCKDEV
// The command line as users get it (Debian's hidapi), its adapter the
// kernel's hidraw node that lumo-umockdev emulates: the node goes at the
// restart and the adapter comes back as a new one, so the old handle's
// fetch ends as soon as its node is no longer listed.
Run run_kernel_face_update(const char* scenario, const char* state_home) {
    const double children0 = children_cpu_seconds();
    const auto start = Clock::now();
    const pid_t child = fork();
    if (child == 0) {
        setenv("LUMO_SIM", scenario, 1);
        setenv("XDG_STATE_HOME", state_home, 1);
        setenv("LANG", "C", 1);
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, STDOUT_FILENO);
        dup2(null, STDERR_FILENO);
        execl(LUMO_BENCH_UMOCKDEV, LUMO_BENCH_UMOCKDEV, LUMO_BENCH_CLI, "update", "--yes",
              static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    waitpid(child, &status, 0);
    const auto done = Clock::now();
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "the kernel face's update ended with status %d\n", status);
        std::exit(1);
    }
    return {std::chrono::duration<double, std::milli>(done - start).count(),
            (children_cpu_seconds() - children0) * 1000, 0, 0};
}
#endif

void use(const std::string& text) {
    sim::Scenario scenario;
    std::string error;
    if (!sim::parse_scenario(text, scenario, error)) {
        std::fprintf(stderr, "bad scenario: %s\n", error.c_str());
        std::exit(2);
    }
    sim::reset(scenario);
}

const Run& median_of(const std::vector<Run>& runs, std::vector<Run>& sorted) {
    sorted = runs;
    std::sort(sorted.begin(), sorted.end(),
              [](const Run& a, const Run& b) { return a.wall_ms < b.wall_ms; });
    return sorted[sorted.size() / 2];
}

void report(const char* name, double floor_ms, const std::vector<Run>& runs) {
    std::vector<Run> sorted;
    const Run& median = median_of(runs, sorted);
    double stall = 0;
    for (const Run& r : runs) {
        stall = std::max(stall, r.longest_gui_stall_ms);
    }
    std::printf("%-26s %9.1f %9.1f %9.2f %%  %8.1f %6.2f %%  %8.1f  %8.2f\n", name, floor_ms,
                median.wall_ms, (median.wall_ms - floor_ms) / floor_ms * 100, median.worker_cpu_ms,
                median.worker_cpu_ms / median.wall_ms * 100, median.gui_cpu_ms, stall);
}

// The command line has no GUI thread: its columns stay empty.
void report_cli(const char* name, double floor_ms, const std::vector<Run>& runs) {
    std::vector<Run> sorted;
    const Run& median = median_of(runs, sorted);
    std::printf("%-26s %9.1f %9.1f %9.2f %%  %8.1f %6.2f %%  %8s  %8s\n", name, floor_ms,
                median.wall_ms, (median.wall_ms - floor_ms) / floor_ms * 100, median.worker_cpu_ms,
                median.worker_cpu_ms / median.wall_ms * 100, "-", "-");
}

// A hub of 1, 2, 4 and 8 adapters, each needing the full update: the hub's
// wall time against one adapter's, and the CPU time per adapter.
void report_hub(int repeats) {
    constexpr int kHubs[] = {1, 2, 4, 8};
    std::vector<Run> medians;
    for (const int adapters : kHubs) {
        std::vector<Run> runs;
        for (int i = 0; i < repeats; ++i) {
            use("boot=0x0201;record=default;app_ver=0x0203;reboot_ms=0;adapters=" +
                std::to_string(adapters));
            runs.push_back(run_cli_all());
        }
        std::vector<Run> sorted;
        medians.push_back(median_of(runs, sorted));
    }
    std::printf("\nupdate --all --yes over a hub, every adapter a full update, %d runs each, "
                "median\n\n",
                repeats);
    std::printf("%8s %9s %12s %9s %14s\n", "adapters", "wall ms", "vs one", "cpu ms",
                "cpu/adapter ms");
    for (size_t i = 0; i < medians.size(); ++i) {
        std::printf("%8d %9.1f %11.3fx %9.1f %14.2f\n", kHubs[i], medians[i].wall_ms,
                    medians[i].wall_ms / medians[0].wall_ms, medians[i].worker_cpu_ms,
                    medians[i].worker_cpu_ms / kHubs[i]);
    }
}

} // namespace

wxIMPLEMENT_APP_NO_MAIN(BenchApp);

int main(int argc, char** argv) {
    // The simulated adapter is linked in: select it, so that a build of
    // placeholder images may write it.
    setenv("LUMO_SIM", "linked", 1);
    // The runs' history goes to a folder of the benchmark's own, not the
    // user's.
    char state_home[] = "/tmp/lumo-bench-state.XXXXXX";
    if (mkdtemp(state_home) == nullptr) {
        std::perror("mkdtemp");
        return 1;
    }
    setenv("XDG_STATE_HOME", state_home, 1);
    lumo::SetToolkitAssertions();
    wxLog::SetLogLevel(wxLOG_Info);
    if (!wxEntryStart(argc, argv)) {
        std::fprintf(stderr, "cannot start the toolkit (is DISPLAY set?)\n");
        return 1;
    }
    wxTheApp->CallOnInit();
    wxImage::AddHandler(new wxPNGHandler);
    const int repeats = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;

    // Pauses the protocol itself demands: the update's 3400 ms of sequence
    // pauses plus 2 ms after each of its fourteen request sends (the nine
    // exchanges, the read-back of each of the three records, and the record
    // and configuration reads that confirm the adapter after the reboot),
    // and nothing for the old handle after the reboot: the restarted
    // adapter comes back under a new path on both faces (the kernel's next
    // hidrawN, the stand-in's next presence), so the old node is gone from
    // the listing and the first failed fetch ends the wait (an adapter back
    // under its old path would add 100 fetches 10 ms apart). A search's two
    // sends; discovery without an adapter, ten 100 ms pauses.
    const double update_floor = 3400 + 14 * 2;
    const double search_floor = 2 * 2;
    const double absent_floor = 10 * 100;

    std::vector<Run> update, boot_only, search_present, search_absent, cli_update, kernel_update;
    {
        MainDialog dialog(nullptr);
        dialog.Show();
        for (int i = 0; i < repeats; ++i) {
            use("boot=0x0201;record=default;app_ver=0x0203;reboot_ms=0");
            search_present.push_back(run_job(dialog, dialog.GetBtnSearch()));
            update.push_back(run_job(dialog, dialog.GetBtnUpdate()));
            // A search that finds only the bootloader old: the firmware area
            // must still end with the application in it.
            use("boot=0x0201;record=default;reboot_ms=0");
            run_job(dialog, dialog.GetBtnSearch());
            boot_only.push_back(run_job(dialog, dialog.GetBtnUpdate()));
            use("adapters=0");
            search_absent.push_back(run_job(dialog, dialog.GetBtnSearch()));
            use("boot=0x0201;record=default;app_ver=0x0203;reboot_ms=0");
            cli_update.push_back(run_cli_update());
#ifdef LUMO_BENCH_UMOCKDEV
            kernel_update.push_back(run_kernel_face_update(
                "boot=0x0201;record=default;app_ver=0x0203;reboot_ms=0", state_home));
#endif
        }
    }
    std::printf("\n%d runs each, median shown; real time, simulated adapter without latency\n\n",
                repeats);
    std::printf("%-26s %9s %9s %11s  %8s %8s  %8s  %8s\n", "job", "floor ms", "wall ms", "overhead",
                "job cpu", "cpu/wall", "gui cpu", "gui stall");
    std::printf("%-26s %9s %9s %11s  %8s %8s  %8s  %8s\n", "", "", "", "", "ms", "", "ms", "ms");
    report("full update (both images)", update_floor, update);
    report("bootloader found old", update_floor, boot_only);
    report("search, adapter present", search_floor, search_present);
    report("search, no adapter", absent_floor, search_absent);
    // The command line's update is its search and then the full update.
    report_cli("command line: update --yes", search_floor + update_floor, cli_update);
#ifdef LUMO_BENCH_UMOCKDEV
    // A program of its own, started and ended each time: its start-up
    // (hidapi's udev enumeration, the toolkit's base) is in its wall time.
    report_cli("the same, kernel face", search_floor + update_floor, kernel_update);
#endif
    report_hub(repeats);
    std::printf("\npeak memory (max RSS): %ld KiB\n", peak_rss_kib());
    std::error_code ignored;
    std::filesystem::remove_all(state_home, ignored);

    wxTheApp->OnExit();
    wxEntryCleanup();
    std::fflush(nullptr);
    _exit(0);
}
