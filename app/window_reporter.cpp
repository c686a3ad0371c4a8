#include "window_reporter.h"

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

#include "lbMain.h"

// Queued calls keep their order and reach the GUI thread before the job's
// completion event, which is queued the same way. Calls still queued when
// the window is destroyed are dropped with it.

void WindowReporter::Progress(const lumo::JobProgress& progress) {
    JobView* w = &view;
    queue.CallAfter([w, progress] { w->ShowJobProgress(progress); });
}

void WindowReporter::Say(const lumo::JobMessage& message) {
    JobView* w = &view;
    queue.CallAfter([w, message] { w->ShowJobMessage(message); });
}

void WindowReporter::RestartWait(unsigned seconds) {
    JobView* w = &view;
    queue.CallAfter([w, seconds] { w->ShowWaitingForRestart(seconds); });
}

void WindowReporter::Result(const lumo::JobOutcome& outcome) {
    JobView* w = &view;
    queue.CallAfter([w, outcome] { w->ShowJobResult(outcome); });
}

void WindowReporter::Recorded(const lumo::history::Entry& run, bool kept,
                              const std::vector<std::string>& lastLines) {
    JobView* w = &view;
    queue.CallAfter([w, run, kept, lastLines] { w->ShowRunRecorded(run, kept, lastLines); });
}

void WindowReporter::RecordDamaged() {
    struct Answer {
        std::mutex mutex;
        std::condition_variable closed;
        bool done = false;
    };
    auto answer = std::make_shared<Answer>();
    JobView* w = &view;
    queue.CallAfter([w, answer] {
        w->ShowRecordDamagedBox();
        std::lock_guard<std::mutex> lock(answer->mutex);
        answer->done = true;
        answer->closed.notify_all();
    });
    // A window being destroyed no longer runs its queue; stop waiting then.
    std::unique_lock<std::mutex> lock(answer->mutex);
    while (!answer->done && !lb_stop_requested()) {
        answer->closed.wait_for(lock, std::chrono::milliseconds(10));
    }
}
