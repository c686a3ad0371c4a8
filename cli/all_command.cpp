// `update --all`, a hub: every adapter plugged in that needs an update is
// updated at the same time, one job on a thread of its own each, every
// rule an update keeps applied to each, one question for the whole hub. The
// device library keeps one adapter's state per context (lb_context): each
// adapter has its own, entered by the thread that talks to it. The main
// thread searches, asks, draws one progress line per adapter and says how
// each ended; the jobs' threads only run the jobs and append their history
// lines. Locks are taken and let go on the main thread (a Windows mutex
// belongs to its thread).
#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <wx/translation.h>

#include "adapter_run.h"
#include "commands.h"
#include "console.h"
#include "history_record.h"
#include "job_history.h"
#include "job_texts.h"
#include "json.h"
#include "lbMain.h"
#include "output.h"
#include "terminal_reporter.h"
#include "text_layout.h"
#include "update_job.h"

namespace lumo::cli {

namespace {

constexpr auto kRedrawPause = std::chrono::milliseconds(100);
constexpr int kBarCells = 16;

// What a job's thread tells the main thread, which alone makes text of it.
class HubReporter final : public JobReporter {
  public:
    struct Seen {
        JobProgress progress{};
        bool waiting = false;
        unsigned waited = 0; // seconds of the restart's wait
        bool operator!=(const Seen& o) const {
            return progress.done != o.progress.done || progress.step != o.progress.step ||
                   progress.total != o.progress.total || waiting != o.waiting || waited != o.waited;
        }
    };

    void Progress(const JobProgress& progress) override {
        std::lock_guard<std::mutex> hold(mutex);
        state.progress = progress;
    }
    void Say(const JobMessage& message) override {
        std::lock_guard<std::mutex> hold(mutex);
        if (message.id == MessageId::RestartWaitOver) {
            state.waiting = false;
        }
    }
    void RestartWait(unsigned seconds) override {
        std::lock_guard<std::mutex> hold(mutex);
        state.waiting = true;
        state.waited = seconds;
    }
    void RecordDamaged() override {}
    void Result(const JobOutcome& /*outcome*/) override {}

    Seen seen() const {
        std::lock_guard<std::mutex> hold(mutex);
        return state;
    }

  private:
    mutable std::mutex mutex;
    Seen state;
};

// One adapter of the hub.
struct HubAdapter {
    ListedAdapter listed;
    lb_context context;
    TerminalReporter quiet{false, true};
    std::unique_ptr<SearchJob> search; // holds the adapter's lock until the update takes it
    AdapterRun run;
    bool writes = false;
    HubReporter reporter;
    std::unique_ptr<UpdateJob> update;
    history::Entry update_begun;
    std::thread thread;
    std::atomic<bool> done{false};
    bool history_kept = true;
    HubReporter::Seen shown;
};

using Hub = std::vector<std::unique_ptr<HubAdapter>>;
using Chosen = std::vector<HubAdapter*>; // the adapters a question is about

wxString PlaceOf(const HubAdapter& a) {
    return wxString::FromUTF8(a.listed.port.empty() ? a.listed.path : a.listed.port);
}

wxString SerialShown(const HubAdapter& a) {
    return a.run.adapter_read ? SerialOf(a.run.search) : wxString("-");
}

void Refuse(HubAdapter& a, Refusal refusal) {
    const history::Entry begun = BeginRun(history::Kind::Update);
    Record(begun, NotStarted(a.run.search, Outcome::Refused, refusal));
    a.run.search.refusal = refusal;
    a.run.end = RunEnd::Refused;
    a.run.status = kRefused;
    a.writes = false;
}

// The search of one adapter, in its own context, and every rule but the
// question.
void Search(const Arguments& args, HubAdapter& a, int others) {
    const lb_context_scope scope(a.context);
    const history::Entry begun = BeginRun(history::Kind::Search);
    a.search = std::make_unique<SearchJob>(a.quiet, OptionsOfThisBuild());
    a.search->SearchDeviceAt(a.listed.path);
    a.run.search = a.search->outcome();
    Record(begun, a.run.search);
    if (a.run.search.outcome != Outcome::Finished) {
        a.run.status = StatusOf(a.run.search);
        a.run.end = a.run.status == kInterrupted ? RunEnd::Interrupted
                    : a.run.status == kRefused   ? RunEnd::Refused
                                                 : RunEnd::NoAdapter;
        return;
    }
    a.run.adapter_read = true;
    // Every rule an update keeps alone, the question aside: it is asked
    // once for the whole hub.
    WriteContext context = ContextOf(args, others, a.run.search);
    context.go_ahead = true;
    const WriteVerdict verdict = DecideWrite(a.run.search.decision, context);
    if (verdict.gate == WriteGate::NothingToDo) {
        a.run.end = RunEnd::Current;
        a.run.status = kSuccess;
        return;
    }
    if (verdict.gate != WriteGate::Write) {
        Refuse(a, verdict.gate == WriteGate::Refuse ? verdict.refusal : Refusal::NotConfirmed);
        return;
    }
    a.writes = true;
}

wxString WhatItGets(const SearchDecision& d) {
    return d.bootloader ? _("the bootloader-update and application images")
                        : _("the application image");
}

enum class Answer { Yes, No, Interrupted };

// One question for the whole hub, listing what each adapter would get.
Answer Ask(const Chosen& hub) {
    for (const auto& a : hub) {
        if (a->writes) {
            Prompt("  " +
                   lumo::texts::JoinedText(PlaceOf(*a) + "  " + SerialShown(*a),
                                           WhatItGets(a->run.search.decision)) +
                   "\n");
        }
    }
    // TRANSLATORS: %s and %s: the letters for yes and no of this language;
    // the question ends with a blank.
    Prompt(wxString::Format(_("Update these adapters now? [%s/%s] "), YesLetter(), NoLetter()));
    std::string answer;
    const bool read = ReadLine(answer);
    if (lb_stop_requested()) {
        return Answer::Interrupted;
    }
    if (!read) {
        Prompt("\n");
        return Answer::No;
    }
    return IsYes(answer) ? Answer::Yes : Answer::No;
}

// What stands between the searches and the writes: --yes, or the answer.
// False when a stop was requested at the question.
bool Confirm(const Arguments& args, const Chosen& hub) {
    const bool any = std::any_of(hub.begin(), hub.end(), [](const auto& a) { return a->writes; });
    if (!any || args.yes) {
        return true;
    }
    // A script never hangs at a prompt.
    Answer answer = Answer::No;
    if (!InputIsTerminal()) {
        Err(_("Nothing was written: without a terminal nothing is asked, and --yes updates "
              "without asking"));
    } else {
        answer = Ask(hub);
    }
    if (answer == Answer::Yes) {
        return true;
    }
    for (auto& a : hub) {
        if (!a->writes) {
            continue;
        }
        if (answer == Answer::Interrupted) {
            const history::Entry begun = BeginRun(history::Kind::Update);
            Record(begun, NotStarted(a->run.search, Outcome::Interrupted, Refusal::None));
            a->run.end = RunEnd::Interrupted;
            a->run.status = kInterrupted;
            a->writes = false;
        } else {
            Refuse(*a, InputIsTerminal() ? Refusal::Declined : Refusal::NotConfirmed);
        }
    }
    return answer != Answer::Interrupted;
}

// The update of one adapter, on its own thread in its own context; its
// history line appended from there, beside the others'.
void RunJob(HubAdapter& a) {
    const lb_context_scope scope(a.context);
    a.update->Entry_Update();
    a.history_kept = Kept(a.update_begun, a.update->outcome());
    a.done = true;
}

void Start(HubAdapter& a) {
    a.update_begun = BeginRun(history::Kind::Update);
    a.update = std::make_unique<UpdateJob>(a.reporter, &a.run.search);
    a.update->KeepLock(a.search->TakeLock());
    a.update->program = kProgramName;
    a.thread = std::thread(RunJob, std::ref(a));
}

wxString ProgressLine(const HubAdapter& a, const HubReporter::Seen& seen, bool bar) {
    const wxString what = seen.waiting ? lumo::texts::RestartWaitText(seen.waited)
                                       : lumo::texts::StepText(seen.progress.step);
    const int percent = Percent(seen.progress);
    const wxString head = wxString::Format("%s  %s  ", PlaceOf(a), SerialShown(a));
    if (!bar) {
        return head + wxString::Format("%3d %%  %s", percent, what);
    }
    const int filled = kBarCells * percent / 100;
    return head + wxString::Format("[%s%s] %3d %%  %s", wxString('#', filled),
                                   wxString('-', kBarCells - filled), percent, what);
}

// A plain line as a step begins, when all are done, and as the restart's
// count grows: not at every step's end.
bool Worth(const HubReporter::Seen& seen, const HubReporter::Seen& shown) {
    const bool completed =
        seen.progress.done == seen.progress.total && shown.progress.done != seen.progress.done;
    return seen.progress.step != shown.progress.step || completed ||
           seen.waiting != shown.waiting || seen.waited != shown.waited;
}

// On a terminal, one line per adapter redrawn in place; plain lines
// otherwise, one as each adapter's step begins or its count changes.
class HubProgress {
  public:
    HubProgress(Hub& hub, bool bar, bool quiet) : hub(hub), bar(bar), quiet(quiet) {}

    void Draw() {
        if (quiet) {
            return;
        }
        if (bar) {
            Redraw();
            return;
        }
        for (auto& a : hub) {
            const HubReporter::Seen seen = a->reporter.seen();
            if (a->writes && seen.progress.total > 0 && Worth(seen, a->shown)) {
                a->shown = seen;
                Out(ProgressLine(*a, seen, false));
            }
        }
    }

  private:
    void Redraw() {
        const int columns = TerminalColumns();
        wxString text;
        if (lines > 0) {
            text += wxString::Format("\x1b[%dA", lines);
        }
        lines = 0;
        for (auto& a : hub) {
            if (!a->writes) {
                continue;
            }
            const wxString line = ProgressLine(*a, a->reporter.seen(), true);
            text += "\r" + FitToColumns(line, columns > 1 ? columns - 1 : 0) + "\x1b[K\n";
            ++lines;
        }
        OutPart(text);
    }

    Hub& hub;
    bool bar;
    bool quiet;
    int lines = 0;
};

void Finish(HubAdapter& a) {
    if (a.thread.joinable()) {
        a.thread.join();
    }
    if (a.update != nullptr) {
        a.run.update = a.update->outcome();
        a.run.status = StatusOf(*a.run.update);
        a.run.end = a.run.status == kSuccess       ? RunEnd::Updated
                    : a.run.status == kInterrupted ? RunEnd::Interrupted
                    : a.run.status == kRefused     ? RunEnd::Refused
                    : a.run.status == kNoAdapter   ? RunEnd::NoAdapter
                                                   : RunEnd::Failed;
    }
    const lb_context_scope scope(a.context);
    CloseAdapter();
    lb_hid_free_enumeration(pDevices);
    pDevices = nullptr;
    a.update.reset(); // lets go of the lock, on the thread that took it
    a.search.reset();
}

const char* ResultWord(RunEnd end) {
    switch (end) {
    case RunEnd::Updated:
        return "updated";
    case RunEnd::Current:
        return "current";
    case RunEnd::Refused:
        return "refused";
    case RunEnd::Interrupted:
        return "interrupted";
    case RunEnd::Failed:
    case RunEnd::NoAdapter:
        return "failed";
    }
    return "failed";
}

std::optional<std::string> ReasonOf(const AdapterRun& run) {
    const char* id = "";
    if (run.end == RunEnd::Refused) {
        id = HistoryReasonId(run.update ? run.update->refusal : run.search.refusal);
    } else if (run.end == RunEnd::Failed && run.update) {
        id = HistoryReasonId(run.update->reason);
    } else if (run.end == RunEnd::NoAdapter) {
        id = HistoryReasonId(run.search.reason);
    }
    return id[0] != '\0' ? std::optional<std::string>(id) : std::nullopt;
}

std::optional<std::string> BundleOf(const std::optional<FirmwareVersions>& versions) {
    if (!versions) {
        return std::nullopt;
    }
    return std::string(lumo::texts::BundleLabel(versions->bundle).Mid(1).utf8_str());
}

std::string JsonOf(const HubAdapter& a) {
    const AdapterRun& run = a.run;
    std::optional<std::string> port, serial, before;
    if (!a.listed.port.empty()) {
        port = a.listed.port;
    }
    if (run.adapter_read) {
        serial = std::string(SerialOf(run.search).utf8_str());
        before = std::string(VersionsBefore(run.search).Mid(1).utf8_str());
    }
    const std::optional<std::string> after = run.update ? BundleOf(run.update->after)
                                             : run.end == RunEnd::Current ? before
                                                                          : std::nullopt;
    return "{\"path\": " + JsonString(a.listed.path) + ", \"port\": " + JsonStringOrNull(port) +
           ", \"usb_serial\": " + JsonString(a.listed.usb_serial) +
           ", \"serial\": " + JsonStringOrNull(serial) +
           ", \"before\": " + JsonStringOrNull(before) + ", \"after\": " + JsonStringOrNull(after) +
           ", \"result\": " + JsonString(ResultWord(run.end)) +
           ", \"reason\": " + JsonStringOrNull(ReasonOf(run)) + "}";
}

void ShowResults(const Arguments& args, const Hub& hub, const Tally& tally) {
    if (args.json) {
        std::string json = "{\"adapters\": [";
        for (size_t i = 0; i < hub.size(); ++i) {
            json += (i == 0 ? "" : ", ") + JsonOf(*hub[i]);
        }
        json += "], \"updated\": " + std::to_string(tally.updated) +
                ", \"current\": " + std::to_string(tally.current) +
                ", \"failed\": " + std::to_string(tally.failed) +
                ", \"refused\": " + std::to_string(tally.refused) + "}";
        Out(wxString::FromUTF8(json));
        return;
    }
    for (const auto& a : hub) {
        Out(PlaceOf(*a) + "  " + RunLine(a->run));
    }
    ShowTally(tally);
}

// The worst of the adapters' statuses: interrupted, then failed, then refused.
ExitStatus WorstOf(const Hub& hub) {
    bool failed = false;
    bool refused = false;
    for (const auto& a : hub) {
        if (a->run.end == RunEnd::Interrupted) {
            return kInterrupted;
        }
        failed = failed || a->run.end == RunEnd::Failed || a->run.end == RunEnd::NoAdapter;
        refused = refused || a->run.end == RunEnd::Refused;
    }
    return failed ? kUpdateFailed : refused ? kRefused : kSuccess;
}

} // namespace

ExitStatus RunUpdateAll(const Arguments& args) {
    Hub hub;
    for (const ListedAdapter& listed : ListAdapters()) {
        hub.push_back(std::make_unique<HubAdapter>());
        hub.back()->listed = listed;
    }
    if (hub.empty()) {
        Err(lumo::texts::UnableToConnectText());
        return kNoAdapter;
    }
    const int others = static_cast<int>(hub.size()) - 1;
    for (auto& a : hub) {
        Search(args, *a, others);
    }
    Chosen all;
    for (auto& a : hub) {
        all.push_back(a.get());
    }
    if (Confirm(args, all)) {
        for (auto& a : hub) {
            if (a->writes) {
                Start(*a);
            }
        }
        HubProgress progress(hub, OutputIsTerminal(), args.json);
        const auto running = [&hub] {
            return std::any_of(hub.begin(), hub.end(),
                               [](const auto& a) { return a->writes && !a->done; });
        };
        while (running()) {
            progress.Draw();
            std::this_thread::sleep_for(kRedrawPause);
        }
        progress.Draw();
    }
    Tally tally;
    for (auto& a : hub) {
        Finish(*a);
        if (!a->history_kept) {
            SayNotKept();
        }
        Count(a->run, tally);
    }
    ShowResults(args, hub, tally);
    return WorstOf(hub);
}

namespace {

constexpr auto kBusPoll = std::chrono::milliseconds(200);

// `update --each` with a hub: every adapter newly plugged in is taken as it
// arrives, each by its port, while the others are updated or wait to be
// unplugged. An adapter whose port is not known is taken only alone on the
// bus (its path changes at its restart: it could not be told from a newcomer).
class Bench {
  public:
    explicit Bench(const Arguments& args) : args(args) {}

    // Until Ctrl-C; then the jobs under way stop at their next safe point.
    void Run() {
        Out(_("Waiting for an adapter; Ctrl-C ends"));
        bool idle_said = true;
        // A reader of the output that has gone ends the bench as Ctrl-C does.
        while (!lb_stop_requested() && !OutputGone()) {
            const std::vector<ListedAdapter> listed = ListAdapters();
            TakeNewcomers(listed);
            ReportEnded();
            ForgetThePulled(listed);
            if (taken.empty() && !idle_said) {
                Out(_("Waiting for an adapter; Ctrl-C ends"));
            }
            idle_said = taken.empty();
            std::this_thread::sleep_for(kBusPoll);
        }
        for (auto& a : taken) {
            if (!a->reported) {
                Report(*a);
            }
        }
    }

    const Tally& tally() const { return counted; }
    bool interrupted() const { return stopped; }

  private:
    struct Taken : HubAdapter {
        bool reported = false;
    };

    bool Known(const ListedAdapter& l) const {
        for (const auto& a : taken) {
            if ((!l.port.empty() && a->listed.port == l.port) || a->listed.path == l.path) {
                return true;
            }
        }
        return false;
    }

    void TakeNewcomers(const std::vector<ListedAdapter>& listed) {
        for (const ListedAdapter& l : listed) {
            const bool alone = listed.size() == 1 && taken.empty();
            if (Known(l) || (l.port.empty() && !alone) || lb_stop_requested()) {
                continue;
            }
            auto a = std::make_unique<Taken>();
            a->listed = l;
            Search(args, *a, static_cast<int>(listed.size()) - 1);
            if (a->writes && Confirm(args, Chosen{a.get()}) && a->writes) {
                Start(*a);
            }
            taken.push_back(std::move(a));
        }
    }

    void Report(Taken& a) {
        Finish(a);
        a.reported = true;
        Out(RunLine(a.run));
        Count(a.run, counted);
        stopped = stopped || a.run.end == RunEnd::Interrupted;
        if (!stopped) {
            Out(lumo::texts::JoinedText(PlaceOf(a), _("Unplug the adapter")));
        }
    }

    void ReportEnded() {
        for (auto& a : taken) {
            if (!a->reported && (!a->writes || a->done)) {
                Report(*a);
            }
        }
    }

    // An adapter whose update has ended and that is no longer listed was
    // pulled: its place is free for the next.
    void ForgetThePulled(const std::vector<ListedAdapter>& listed) {
        const auto still_listed = [&listed](const Taken& a) {
            for (const ListedAdapter& l : listed) {
                if ((!a.listed.port.empty() && l.port == a.listed.port) ||
                    l.path == a.listed.path) {
                    return true;
                }
            }
            return false;
        };
        taken.erase(std::remove_if(taken.begin(), taken.end(),
                                   [&](const auto& a) { return a->reported && !still_listed(*a); }),
                    taken.end());
    }

    const Arguments& args;
    std::vector<std::unique_ptr<Taken>> taken;
    Tally counted;
    bool stopped = false;
};

} // namespace

ExitStatus RunUpdateEachOnAHub(const Arguments& args) {
    Bench bench(args);
    bench.Run();
    ShowTally(bench.tally());
    if (bench.interrupted()) {
        return kInterrupted;
    }
    const Tally& t = bench.tally();
    return t.failed > 0 ? kUpdateFailed : t.refused > 0 ? kRefused : kSuccess;
}

} // namespace lumo::cli
