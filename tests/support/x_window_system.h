// The X server as the window system of the GUI tests: the test's own
// window, found among the top-level windows of this process, its size as
// the server has it, and the size reports the window system sends it.
// (Xlib's macros stay in the .cpp: None, Status, Bool would clash with
// wxWidgets' and GoogleTest's names.)
#pragma once

#include <wx/gdicmn.h>

namespace lumo_test {

class XWindowSystem {
  public:
    XWindowSystem();
    ~XWindowSystem();
    XWindowSystem(const XWindowSystem&) = delete;
    XWindowSystem& operator=(const XWindowSystem&) = delete;

    bool connected() const { return display != nullptr; }
    // The mapped top-level window of this process, or 0.
    unsigned long own_window();
    // Where the server has the window, and its size.
    wxRect geometry(unsigned long window);
    // Tells the window its size is now `size`, as the window system does
    // when it answers a size request or a window manager resizes it.
    void report_size(unsigned long window, const wxSize& size);

  private:
    long pid_of(unsigned long window, unsigned long pid_atom);
    void* display; // Display*
};

} // namespace lumo_test
