#include "MainDialogBaseClass.h"

#include <algorithm>
#include <vector>

#include <wx/bitmap.h>
#include <wx/iconbndl.h>
#include <wx/sizer.h>

#include "line_breaks.h"
#include "logo_data.h"

namespace {

// The window's fixed sizes, in pixels of a 96-DPI screen. FromDIP turns them
// into pixels of the screen the window is on, so that at 200 % scaling the
// window is twice as large, not 96-DPI boxes around twice as large text.
// When the window moves to a screen of another scaling, wxMSW rescales the
// minimum sizes and sizer borders itself. (GTK scales by itself: there
// FromDIP changes nothing.)
const wxSize kMinWindowSize(500, 300);
const wxSize kStatusSize(300, 100); // room for a status of several lines
constexpr int kGaugeWidth = 300;
constexpr int kBorder = 5; // around every sizer and control

} // namespace

// A label that keeps the window large enough for its text: every change
// of its text asks the window to fit again. A wrapping label breaks its text
// into lines no wider than the width it is given; a word wider than that
// stays whole and makes the label, and the window, wider.
class FittingText : public wxStaticText {
  public:
    FittingText(MainDialogBaseClass* parent, const wxString& label,
                const wxSize& size = wxDefaultSize)
        : dialog(parent), text(label) {
        Create(parent, wxID_ANY, label, wxDefaultPosition, size, 0);
    }
    void SetLabel(const wxString& label) override {
        text = label;
        wxStaticText::SetLabel(lumo::WithoutPhraseBreaks(label));
        dialog->FitToTexts();
    }
    // The text as it was set, without the line breaks of the wrapping.
    wxString GetLabel() const override { return text; }

    // Shows the text in lines no wider than `width` pixels. wxWidgets rounds
    // a text's width to the nearest pixel and GTK's label rounds it up, so a
    // line measured `width` wide may need a pixel more: one is kept free.
    // The catalog's phrase breaks only say where a line may break: Windows'
    // fonts draw them as boxes, so no line shows them.
    void WrapTo(int width) {
        wxString wrapped;
        wxString line;
        for (const wxString& marked : lumo::BreakablePieces(text)) {
            const wxString piece = lumo::WithoutPhraseBreaks(marked);
            if (!line.empty() && GetTextExtent(line + piece).x + 1 > width) {
                line.Trim();
                wrapped += line + "\n";
                line = piece == " " ? wxString() : piece;
            } else {
                line += piece;
            }
        }
        wrapped += line;
        if (wrapped != wxStaticText::GetLabel()) {
            wxStaticText::SetLabel(wrapped);
        }
    }

  private:
    MainDialogBaseClass* dialog;
    wxString text;
};

MainDialogBaseClass::MainDialogBaseClass(wxWindow* parent, wxWindowID id, const wxString& title,
                                         const wxPoint& pos, const wxSize& size, long style)
    : wxDialog(parent, id, title, pos, FromDIP(size, parent), style) {
    SetLogoIcon();
    BuildLayout();

    SetName("MainDialogBaseClass");
    SetSizeHints(FromDIP(kMinWindowSize));
    built = true;
    WrapStatus();
    if (GetSizer() != nullptr) {
        GetSizer()->Fit(this);
    }
    Centre(wxBOTH);
    Bind(wxEVT_SIZE, &MainDialogBaseClass::OnSizeChanged, this);

    m_btnSearch->Connect(wxEVT_BUTTON,
                         wxCommandEventHandler(MainDialogBaseClass::OnBtnsearchButtonClicked),
                         nullptr, this);
    m_btnUpdate->Connect(wxEVT_BUTTON,
                         wxCommandEventHandler(MainDialogBaseClass::OnBtnupdateButtonClicked),
                         nullptr, this);
    m_btnCopyReport->Connect(
        wxEVT_BUTTON, wxCommandEventHandler(MainDialogBaseClass::OnBtncopyreportButtonClicked),
        nullptr, this);
}

MainDialogBaseClass::~MainDialogBaseClass() {
    m_btnSearch->Disconnect(wxEVT_BUTTON,
                            wxCommandEventHandler(MainDialogBaseClass::OnBtnsearchButtonClicked),
                            nullptr, this);
    m_btnUpdate->Disconnect(wxEVT_BUTTON,
                            wxCommandEventHandler(MainDialogBaseClass::OnBtnupdateButtonClicked),
                            nullptr, this);
    m_btnCopyReport->Disconnect(
        wxEVT_BUTTON, wxCommandEventHandler(MainDialogBaseClass::OnBtncopyreportButtonClicked),
        nullptr, this);
}

// The status and the note wrap to the width their column gives them (at
// least the status's minimum width); the status reserves the height of its
// lines, at least its minimum.
void MainDialogBaseClass::WrapStatus() {
    WrapToColumn(m_staticTextStatus, FromDIP(kStatusSize));
    WrapToColumn(m_staticTextNote, wxSize(FromDIP(kStatusSize).x, 0));
}

void MainDialogBaseClass::WrapToColumn(wxStaticText* label, const wxSize& least) {
    auto* text = static_cast<FittingText*>(label);
    wxSizerItem* item = text->GetContainingSizer()->GetItem(text);
    const int border = FromDIP(kBorder);
    const int width = std::max(least.x, item->GetRect().width - 2 * border);
    text->WrapTo(width);
    wxSize minimum = text->GetBestSize();
    minimum.IncTo(least);
    text->SetMinSize(minimum);
}

// After a text changed: the window grows until every text fits, never
// shrinks under the user's hands, and lays its controls out again.
void MainDialogBaseClass::FitToTexts() {
    if (!built || fitting) {
        return;
    }
    fitting = true;
    WrapStatus();
    const wxSize needed = GetSizer()->ComputeFittingWindowSize(this);
    wxSize now = GetSize();
    if (needed.x > now.x || needed.y > now.y) {
        now.IncTo(needed);
        SetSize(now);
    }
    Layout();
    // The column may have become wider: wrap to it.
    WrapStatus();
    Layout();
    fitting = false;
}

// The window system may give the window less than its texts need: GTK lays
// a window out at each size the X server reports, and under load the answer
// to an earlier request (a window that grew twice in quick succession) can
// come after the window asked for more; a window manager or the user may
// make it smaller too. The window then asks again for what its texts need,
// at once, instead of laying them out cut until the next text changes.
void MainDialogBaseClass::OnSizeChanged(wxSizeEvent& event) {
    if (fitting) {
        return; // the fit lays the window out itself
    }
    const wxSize needed = GetSizer()->ComputeFittingWindowSize(this);
    if (needed.x > event.GetSize().x || needed.y > event.GetSize().y) {
        FitToTexts();
        return;
    }
    event.Skip();
}

// The PNG handler does the decoding (the program registers it at start).
wxBitmap LogoBitmap() {
    return wxBitmap::NewFromPNGData(lumo_logo_png, lumo_logo_png_size);
}

void MainDialogBaseClass::SetLogoIcon() {
    wxIcon icon;
    icon.CopyFromBitmap(LogoBitmap());
    wxIconBundle icons;
    icons.AddIcon(icon);
    SetIcons(icons);
}

void MainDialogBaseClass::BuildLayout() {
    const int border = FromDIP(kBorder);
    auto* boxSizerMain = new wxBoxSizer(wxVERTICAL);
    SetSizer(boxSizerMain);

    auto* boxSizerRow = new wxBoxSizer(wxHORIZONTAL);
    boxSizerMain->Add(boxSizerRow, 1, wxALL | wxEXPAND, border);

    auto* boxSizerLeft = new wxBoxSizer(wxVERTICAL);
    boxSizerRow->Add(boxSizerLeft, 1, wxALL | wxEXPAND, border);

    auto* boxSizerInfo = new wxBoxSizer(wxVERTICAL);
    boxSizerLeft->Add(boxSizerInfo, 1, wxALL | wxEXPAND, border);

    m_staticTextModel = new FittingText(this, _("Model :"));
    boxSizerInfo->Add(m_staticTextModel, 0, wxALL, border);

    m_staticTextVersion = new FittingText(this, _("Version:"));
    boxSizerInfo->Add(m_staticTextVersion, 0, wxALL, border);

    m_staticTextSerial = new FittingText(this, _("Serial:"));
    boxSizerInfo->Add(m_staticTextSerial, 0, wxALL, border);

    m_staticTextStatus = new FittingText(this, _("No Device found"), FromDIP(kStatusSize));
    boxSizerLeft->Add(m_staticTextStatus, 0, wxALL, border);

    m_staticTextResult = new FittingText(this, wxString());
    boxSizerLeft->Add(m_staticTextResult, 0, wxALL, border);

    m_gaugeProgress = new wxGauge(this, wxID_ANY, 10, wxDefaultPosition, wxDefaultSize,
                                  wxGA_HORIZONTAL | wxGA_SMOOTH);
    m_gaugeProgress->SetValue(0);
    boxSizerLeft->Add(m_gaugeProgress, 0, wxALL, border);
    m_gaugeProgress->SetMinSize(FromDIP(wxSize(kGaugeWidth, -1)));

    // Shown once the history could not be written; until then it takes no room.
    m_staticTextNote = new FittingText(this, wxString());
    boxSizerLeft->Add(m_staticTextNote, 0, wxALL, border);
    m_staticTextNote->Hide();

    auto* boxSizerButtons = new wxBoxSizer(wxVERTICAL);
    boxSizerRow->Add(boxSizerButtons, 1, wxALL | wxEXPAND, border);

    m_btnSearch = new wxButton(this, wxID_ANY, _("Search"));
    boxSizerButtons->Add(m_btnSearch, 0, wxLEFT | wxTOP | wxBOTTOM | wxALIGN_RIGHT, border);

    m_btnUpdate = new wxButton(this, wxID_ANY, _("Update FW"));
    m_btnUpdate->Enable(false);
    boxSizerButtons->Add(m_btnUpdate, 0, wxLEFT | wxTOP | wxBOTTOM | wxALIGN_RIGHT, border);

    // Shown after a failed update only.
    m_btnCopyReport = new wxButton(this, wxID_ANY, _("Copy Report"));
    boxSizerButtons->Add(m_btnCopyReport, 0, wxLEFT | wxTOP | wxBOTTOM | wxALIGN_RIGHT, border);
    m_btnCopyReport->Hide();

    m_checkBoxForceApp = new wxCheckBox(this, wxID_ANY, _("Force App Update"));
    m_checkBoxForceApp->SetValue(false);
    boxSizerButtons->Add(m_checkBoxForceApp, 0, wxALL, border);

    m_checkBoxForceBootloader = new wxCheckBox(this, wxID_ANY, _("Force Bootloader Update"));
    m_checkBoxForceBootloader->SetValue(false);
    boxSizerButtons->Add(m_checkBoxForceBootloader, 0, wxALL, border);

    m_checkBoxUsbTest = new wxCheckBox(this, wxID_ANY, _("Do USB Test"));
    m_checkBoxUsbTest->SetValue(false);
    boxSizerButtons->Add(m_checkBoxUsbTest, 0, wxALL, border);
}
