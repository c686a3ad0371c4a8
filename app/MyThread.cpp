#include "MyThread.h"

#include <vector>

#include "job_history.h"
#include "support_report.h"
#include "update_job.h"

namespace h = lumo::history;

MyThread::MyThread(const WorkerOrder& order)
    : wxThread(wxTHREAD_JOINABLE), order(order), reporter(*order.window, *order.view) {}

wxThread::ExitCode MyThread::Entry() {
    const int result = order.threadJob == JOB_CONNECT ? Entry_Connect() : Entry_Update();
    return reinterpret_cast<ExitCode>(static_cast<intptr_t>(result));
}

// Queued after every change the job asked for, so it is handled after them.
void MyThread::QueueCompletion() {
    wxQueueEvent(order.window, new wxThreadEvent(wxEVT_THREAD, ID_THREAD_DONE));
}

// After the job's result, before the completion event: the window learns
// whether the line was kept, and after a failed update gets what a support
// report needs (read here, off the GUI thread).
void MyThread::Record(const h::Entry& begun, const lumo::JobOutcome& outcome) {
    const h::Entry run = lumo::HistoryEntryOf(begun, outcome);
    const bool kept = h::Append(order.historyPath, run);
    std::vector<std::string> lastLines;
    if (run.kind == h::Kind::Update && run.outcome == h::Outcome::Failed) {
        lastLines = h::LastLines(h::Read(order.historyPath), lumo::kSupportReportHistoryLines);
    }
    reporter.Recorded(run, kept, lastLines);
}

int MyThread::Entry_Connect() {
    const h::Entry begun = h::Begin(h::Program::Window, h::Kind::Search);
    lumo::SearchJob job(reporter, order.searchOptions);
    const int found = job.SearchDevice();
    Record(begun, job.outcome());
    QueueCompletion();
    return found == 0 ? 0 : -1;
}

int MyThread::Entry_Update() {
    const h::Entry begun = h::Begin(h::Program::Window, h::Kind::Update);
    const bool searched = order.lastSearch.outcome == lumo::Outcome::Finished;
    lumo::UpdateJob job(reporter, searched ? &order.lastSearch : nullptr);
    const int result = job.Entry_Update();
    Record(begun, job.outcome());
    QueueCompletion();
    return result;
}
