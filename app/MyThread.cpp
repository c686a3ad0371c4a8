#include "MyThread.h"

#include "MainDialog.h"
#include "update_job.h"

MyThread::MyThread(MainDialog* dialog)
    : wxThread(wxTHREAD_DETACHED), pDialog(dialog), reporter(*dialog),
      searchOptions(dialog->SearchOptionsOfLastPress()), lastSearch(dialog->LastSearch()) {}

MyThread::~MyThread() {
    wxCriticalSectionLocker lock(pDialog->threadLock);
    pDialog->pThread = nullptr;
}

wxThread::ExitCode MyThread::Entry() {
    const int result = pDialog->threadJob == JOB_CONNECT ? Entry_Connect() : Entry_Update();
    return reinterpret_cast<ExitCode>(static_cast<intptr_t>(result));
}

// Queued after every change the job asked for, so it is handled after them.
void MyThread::QueueCompletion() {
    wxQueueEvent(pDialog, new wxThreadEvent(wxEVT_THREAD, ID_THREAD_DONE));
}

int MyThread::Entry_Connect() {
    lumo::SearchJob job(reporter, searchOptions);
    const int found = job.SearchDevice();
    QueueCompletion();
    return found == 0 ? 0 : -1;
}

int MyThread::Entry_Update() {
    const bool searched = lastSearch.outcome == lumo::Outcome::Finished;
    lumo::UpdateJob job(reporter, searched ? &lastSearch : nullptr);
    const int result = job.Entry_Update();
    QueueCompletion();
    return result;
}
