/* Looks at lumo-update's window from outside, as a separate Windows program
 * in the same Wine session: finds the visible top-level window of the process
 * whose image is named lumo-update.exe, and prints, UTF-8, one line per fact:
 *
 *   window DPI CLIENT-WIDTH CLIENT-HEIGHT TITLE
 *   place LEFT TOP RIGHT BOTTOM SCREEN-LEFT SCREEN-TOP SCREEN-RIGHT SCREEN-BOTTOM
 *   control CLASS X Y WIDTH HEIGHT NEED-WIDTH NEED-HEIGHT FONT-SOURCE TEXT
 *
 * the window's frame on the screen and the screen (monitor) it is on, and
 * for every visible child control, its rectangle in the window's client
 * coordinates and the size its text needs in the control's font: a static
 * text wrapped at the control's width as the STATIC control wraps it, a
 * button's text on one line. What fits is judged by tests/windows/fit.py.
 * The font is the one the control uses (WM_GETFONT) when this process can
 * read it, else the message font at the window's DPI, which is what
 * wxWidgets gives its controls; FONT-SOURCE says which.
 *
 * Exit status: 0 with the lines, 1 when no such window is found. Test-only. */
#define WIN32_LEAN_AND_MEAN
#include <stdio.h>
#include <wchar.h>
#include <windows.h>

#define TARGET_IMAGE L"lumo-update.exe"
#define TEXT_CAPACITY 4096

static void print_utf8(const wchar_t* text) {
    char out[TEXT_CAPACITY * 4];
    int n = WideCharToMultiByte(CP_UTF8, 0, text, -1, out, sizeof out, NULL, NULL);
    if (n <= 0)
        out[0] = '\0';
    /* One fact per line: a line break inside a text is shown as \n. */
    for (const char* p = out; *p; ++p) {
        if (*p == '\n')
            fputs("\\n", stdout);
        else if (*p != '\r')
            putchar(*p);
    }
}

static BOOL is_target_process(HWND hwnd) {
    DWORD pid = 0;
    GetWindowThreadProcessId(hwnd, &pid);
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
    if (!process)
        return FALSE;
    wchar_t path[MAX_PATH];
    DWORD size = MAX_PATH;
    BOOL found = QueryFullProcessImageNameW(process, 0, path, &size);
    CloseHandle(process);
    if (!found)
        return FALSE;
    const wchar_t* name = wcsrchr(path, L'\\');
    return _wcsicmp(name ? name + 1 : path, TARGET_IMAGE) == 0;
}

static BOOL CALLBACK find_top(HWND hwnd, LPARAM found) {
    if (IsWindowVisible(hwnd) && GetWindowTextLengthW(hwnd) > 0 && is_target_process(hwnd)) {
        *(HWND*)found = hwnd;
        return FALSE;
    }
    return TRUE;
}

static void get_text(HWND hwnd, wchar_t* text) {
    DWORD_PTR copied = 0;
    text[0] = L'\0';
    if (!SendMessageTimeoutW(hwnd, WM_GETTEXT, TEXT_CAPACITY, (LPARAM)text, SMTO_ABORTIFHUNG, 5000,
                             &copied))
        text[0] = L'\0';
    text[TEXT_CAPACITY - 1] = L'\0';
}

/* The control's font as this process can use it, and where it came from. */
static HFONT control_font(HWND hwnd, UINT dpi, const char** source) {
    DWORD_PTR handle = 0;
    LOGFONTW font;
    if (SendMessageTimeoutW(hwnd, WM_GETFONT, 0, 0, SMTO_ABORTIFHUNG, 5000, &handle) && handle &&
        GetObjectW((HFONT)handle, sizeof font, &font) == sizeof font) {
        *source = "control";
        return CreateFontIndirectW(&font);
    }
    NONCLIENTMETRICSW metrics = {.cbSize = sizeof metrics};
    if (!SystemParametersInfoForDpi(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0, dpi))
        return NULL;
    *source = "message";
    return CreateFontIndirectW(&metrics.lfMessageFont);
}

struct window_info {
    HWND top;
    UINT dpi;
};

static BOOL CALLBACK report_control(HWND hwnd, LPARAM param) {
    const struct window_info* info = (const struct window_info*)param;
    if (!IsWindowVisible(hwnd))
        return TRUE;
    wchar_t class_name[256], text[TEXT_CAPACITY];
    GetClassNameW(hwnd, class_name, 256);
    get_text(hwnd, text);
    RECT rect;
    GetWindowRect(hwnd, &rect);
    MapWindowPoints(HWND_DESKTOP, info->top, (POINT*)&rect, 2);
    const int width = rect.right - rect.left, height = rect.bottom - rect.top;

    const char* source = "none";
    RECT need = {0, 0, 0, 0};
    HFONT font = control_font(hwnd, info->dpi, &source);
    if (font && text[0]) {
        HDC dc = GetDC(NULL);
        HGDIOBJ old = SelectObject(dc, font);
        UINT format = DT_CALCRECT | DT_EXPANDTABS;
        const LONG style = GetWindowLongW(hwnd, GWL_STYLE);
        if (_wcsicmp(class_name, L"Static") == 0) {
            /* SS_LEFT wraps at word breaks within the control's width. */
            need.right = width;
            format |= DT_WORDBREAK;
            if (style & SS_NOPREFIX)
                format |= DT_NOPREFIX;
        } else {
            format |= DT_SINGLELINE;
        }
        DrawTextW(dc, text, -1, &need, format);
        SelectObject(dc, old);
        ReleaseDC(NULL, dc);
    }
    if (font)
        DeleteObject(font);
    printf("control ");
    print_utf8(class_name);
    printf(" %ld %ld %d %d %ld %ld %s ", rect.left, rect.top, width, height, need.right - need.left,
           need.bottom - need.top, source);
    print_utf8(text);
    printf("\n");
    return TRUE;
}

int main(void) {
    /* Real pixels, not those of a 96-DPI program that Windows would scale. */
    SetProcessDpiAwarenessContext(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2);
    struct window_info info = {NULL, 96};
    EnumWindows(find_top, (LPARAM)&info.top);
    if (!info.top) {
        fprintf(stderr, "window_probe: no visible window of %ls\n", TARGET_IMAGE);
        return 1;
    }
    info.dpi = GetDpiForWindow(info.top);
    RECT client;
    GetClientRect(info.top, &client);
    wchar_t title[TEXT_CAPACITY];
    get_text(info.top, title);
    printf("window %u %ld %ld ", info.dpi, client.right, client.bottom);
    print_utf8(title);
    printf("\n");
    RECT frame;
    GetWindowRect(info.top, &frame);
    MONITORINFO monitor = {.cbSize = sizeof monitor};
    GetMonitorInfoW(MonitorFromWindow(info.top, MONITOR_DEFAULTTONEAREST), &monitor);
    printf("place %ld %ld %ld %ld %ld %ld %ld %ld\n", frame.left, frame.top, frame.right,
           frame.bottom, monitor.rcMonitor.left, monitor.rcMonitor.top, monitor.rcMonitor.right,
           monitor.rcMonitor.bottom);
    EnumChildWindows(info.top, report_control, (LPARAM)&info);
    fflush(stdout);
    return 0;
}
