// The worker thread: one job per button press, then it deletes itself.
#pragma once

#include <cstdint>

#include <wx/string.h>
#include <wx/thread.h>

class MainDialog;

// Id of the completion event every job queues as its last action.
constexpr int ID_THREAD_DONE = 6000;

enum { JOB_CONNECT = 3, JOB_UPDATE = 4 };

class MyThread : public wxThread {
  public:
    explicit MyThread(MainDialog* dialog);
    ~MyThread() override;

    virtual int Entry_Connect();
    virtual int Entry_Update();
    virtual int WriteAesFwImgCommon(const unsigned char* image, uint32_t size,
                                    uint32_t expected_chksum);

    MainDialog* pDialog;
    int progress = 0;

  protected:
    ExitCode Entry() override;

  private:
    int UpdateBootloader();
    int UpdateApplication();
    void Advance();
    int Finish(int result);
    int Succeed();
    int Fail(const wxString& status);
    void QueueCompletion();
};
