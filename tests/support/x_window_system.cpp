/*
 * Opens its own connection to the X server to find this process's window, read its geometry and
 * send it a size notification. The id from own_window() feeds geometry() and report_size(), and
 * all three need the connection to have opened.
 */
#include "x_window_system.h"

#include <unistd.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace lumo_test {

namespace {
Display* X(void* display) {
    return static_cast<Display*>(display);
}
} // namespace

XWindowSystem::XWindowSystem() : display(XOpenDisplay(nullptr)) {}

XWindowSystem::~XWindowSystem() {
    if (display != nullptr) {
        XCloseDisplay(X(display));
    }
}

unsigned long XWindowSystem::own_window() {
    // True means look up only: None comes back if no client has created the atom yet.
    const Atom pid_atom = XInternAtom(X(display), "_NET_WM_PID", True);
    Window root = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    if (pid_atom == None ||
        !XQueryTree(X(display), DefaultRootWindow(X(display)), &root, &parent, &children, &count)) {
        return 0;
    }
    Window found = 0;
    // Children come bottom-most first, so the lowest viewable match wins; windows nested deeper,
    // as in a window manager's frame, are not searched.
    for (unsigned i = 0; i < count && found == 0; ++i) {
        XWindowAttributes attributes;
        if (XGetWindowAttributes(X(display), children[i], &attributes) &&
            attributes.map_state == IsViewable && pid_of(children[i], pid_atom) == getpid()) {
            found = children[i];
        }
    }
    XFree(children);
    return found;
}

wxRect XWindowSystem::geometry(unsigned long window) {
    Window root = 0;
    int x = 0, y = 0;
    unsigned width = 0, height = 0, border = 0, depth = 0;
    XGetGeometry(X(display), window, &root, &x, &y, &width, &height, &border, &depth);
    return wxRect(x, y, static_cast<int>(width), static_cast<int>(height));
}

// Only sends an event with the new size and the current position: the server's own geometry stays
// as it was.
void XWindowSystem::report_size(unsigned long window, const wxSize& size) {
    const wxRect now = geometry(window);
    XEvent event{};
    event.xconfigure.type = ConfigureNotify;
    event.xconfigure.display = X(display);
    event.xconfigure.event = window;
    event.xconfigure.window = window;
    event.xconfigure.x = now.x;
    event.xconfigure.y = now.y;
    event.xconfigure.width = size.x;
    event.xconfigure.height = size.y;
    event.xconfigure.above = None;
    event.xconfigure.override_redirect = False;
    XSendEvent(X(display), window, False, StructureNotifyMask, &event);
    XFlush(X(display));
}

long XWindowSystem::pid_of(unsigned long window, unsigned long pid_atom) {
    Atom type = None;
    int format = 0;
    unsigned long items = 0, left = 0;
    unsigned char* data = nullptr;
    // Stays -1, which no getpid() equals, when the property is absent.
    long pid = -1;
    if (XGetWindowProperty(X(display), window, pid_atom, 0, 1, False, XA_CARDINAL, &type, &format,
                           &items, &left, &data) == Success &&
        data != nullptr) {
        // Xlib hands format 32 items over as longs, even where a long has 64 bits.
        if (format == 32 && items == 1) {
            pid = *reinterpret_cast<long*>(data);
        }
        XFree(data);
    }
    return pid;
}

} // namespace lumo_test
