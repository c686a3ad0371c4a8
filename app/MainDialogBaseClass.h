// The tool's one window: device information, status, result, progress and a
// note that shows only when the history could not be written on the left;
// "Search", "Update FW", "Copy Report" (only after a failed update) and
// three option check boxes on the right.
// It does no device work; MainDialog overrides the two button handlers.
#pragma once

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/dialog.h>
#include <wx/gauge.h>
#include <wx/stattext.h>

class wxBitmap;

// The embedded logo, decoded from its PNG data.
wxBitmap LogoBitmap();

// Sizes given to the constructor and used in the layout are in pixels of a
// 96-DPI screen; the window converts them for the screen it is on.
class MainDialogBaseClass : public wxDialog {
  public:
    MainDialogBaseClass(wxWindow* parent, wxWindowID id = wxID_ANY,
                        const wxString& title = _("Firmware Update"),
                        const wxPoint& pos = wxDefaultPosition,
                        const wxSize& size = wxSize(500, 300),
                        long style = wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER);
    ~MainDialogBaseClass() override;

    wxStaticText* GetStaticTextModel() const { return m_staticTextModel; }
    wxStaticText* GetStaticTextVersion() const { return m_staticTextVersion; }
    wxStaticText* GetStaticTextSerial() const { return m_staticTextSerial; }
    wxStaticText* GetStaticTextStatus() const { return m_staticTextStatus; }
    wxStaticText* GetStaticTextResult() const { return m_staticTextResult; }
    wxStaticText* GetStaticTextNote() const { return m_staticTextNote; }
    wxGauge* GetGaugeProgress() const { return m_gaugeProgress; }
    wxButton* GetBtnSearch() const { return m_btnSearch; }
    wxButton* GetBtnUpdate() const { return m_btnUpdate; }
    wxButton* GetBtnCopyReport() const { return m_btnCopyReport; }
    wxCheckBox* GetCheckBoxForceApp() const { return m_checkBoxForceApp; }
    wxCheckBox* GetCheckBoxForceBootloader() const { return m_checkBoxForceBootloader; }
    wxCheckBox* GetCheckBoxUsbTest() const { return m_checkBoxUsbTest; }

    // Makes the window large enough for the texts its labels now show;
    // every label calls it when its text changes.
    void FitToTexts();

  protected:
    virtual void OnBtnsearchButtonClicked(wxCommandEvent& event) { event.Skip(); }
    virtual void OnBtnupdateButtonClicked(wxCommandEvent& event) { event.Skip(); }
    virtual void OnBtncopyreportButtonClicked(wxCommandEvent& event) { event.Skip(); }

    wxStaticText* m_staticTextModel = nullptr;
    wxStaticText* m_staticTextVersion = nullptr;
    wxStaticText* m_staticTextSerial = nullptr;
    wxStaticText* m_staticTextStatus = nullptr;
    wxStaticText* m_staticTextResult = nullptr;
    wxStaticText* m_staticTextNote = nullptr;
    wxGauge* m_gaugeProgress = nullptr;
    wxButton* m_btnSearch = nullptr;
    wxButton* m_btnUpdate = nullptr;
    wxButton* m_btnCopyReport = nullptr;
    wxCheckBox* m_checkBoxForceApp = nullptr;
    wxCheckBox* m_checkBoxForceBootloader = nullptr;
    wxCheckBox* m_checkBoxUsbTest = nullptr;

  private:
    void SetLogoIcon();
    void BuildLayout();
    void WrapStatus();
    void WrapToColumn(wxStaticText* label, const wxSize& least);
    void OnSizeChanged(wxSizeEvent& event);

    bool built = false;   // the layout is complete: texts may ask for a fit
    bool fitting = false; // a fit is running: its own label changes ask for none
};
