/* Preloaded into the tool under test: tells the end-to-end tests what the
 * window shows, without driving it. Every label text, button label, change
 * of sensitivity and widget shown or hidden that the toolkit is asked for
 * goes to LUMO_UI_WATCH as one line; a timer on the GUI thread adds which
 * widget has the keyboard focus and whether the window is active, whenever
 * that changes. The tests
 * read labels by their texts and widgets by their addresses. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <pthread.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

typedef void GtkWidget;
typedef int gboolean;
typedef void (*set_text_fn)(void*, const char*);
typedef void (*set_flag_fn)(void*, gboolean);
typedef void (*widget_fn)(void*);

static FILE* out;
static pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
static GtkWidget* last_button;
static int timer_added;

static void say(const char* kind, const void* widget, const char* text) {
    pthread_mutex_lock(&lock);
    if (out == NULL) {
        const char* path = getenv("LUMO_UI_WATCH");
        out = path ? fopen(path, "w") : NULL;
    }
    if (out != NULL) {
        /* One line each: the line breaks of a wrapped text as \n, and a
         * backslash as \\. */
        fprintf(out, "%s %p ", kind, widget);
        for (const char* c = text ? text : ""; *c != '\0'; ++c) {
            if (*c == '\n') {
                fputs("\\n", out);
            } else if (*c == '\\') {
                fputs("\\\\", out);
            } else {
                fputc(*c, out);
            }
        }
        fputc('\n', out);
        fflush(out);
    }
    pthread_mutex_unlock(&lock);
}

/* dlsym hands out object pointers; ISO C converts them to functions only
 * by their bytes. */
#define LOOKUP(var, handle, name)                                                                  \
    do {                                                                                           \
        void* found_ = dlsym(handle, name);                                                        \
        memcpy(&(var), &found_, sizeof found_);                                                    \
    } while (0)
#define FORWARD(name, type, ...)                                                                   \
    do {                                                                                           \
        type real_;                                                                                \
        LOOKUP(real_, RTLD_NEXT, name);                                                            \
        real_(__VA_ARGS__);                                                                        \
    } while (0)

/* Polls the focus of the window the buttons are in, on the GUI thread. */
static int watch_focus(void* unused) {
    static GtkWidget* focus_seen = (GtkWidget*)1;
    static int active_seen = -1;
    (void)unused;
    GtkWidget* (*toplevel_of)(GtkWidget*);
    GtkWidget* (*focus_of)(GtkWidget*);
    gboolean (*is_active)(GtkWidget*);
    gboolean (*is_mapped)(GtkWidget*);
    gboolean (*is_toplevel)(GtkWidget*);
    LOOKUP(toplevel_of, RTLD_DEFAULT, "gtk_widget_get_toplevel");
    LOOKUP(focus_of, RTLD_DEFAULT, "gtk_window_get_focus");
    LOOKUP(is_active, RTLD_DEFAULT, "gtk_window_is_active");
    LOOKUP(is_mapped, RTLD_DEFAULT, "gtk_widget_get_mapped");
    LOOKUP(is_toplevel, RTLD_DEFAULT, "gtk_widget_is_toplevel");
    GtkWidget* window = toplevel_of(last_button);
    if (!is_toplevel(window)) {
        return 1; /* not in its window yet */
    }
    GtkWidget* focus = focus_of(window);
    const int active = is_active(window) && is_mapped(window);
    if (focus != focus_seen) {
        focus_seen = focus;
        say("focus", focus, "");
    }
    if (active != active_seen) {
        active_seen = active;
        say("active", window, active ? "1" : "0");
    }
    return 1; /* keep the timer */
}

void gtk_label_set_text(void* label, const char* text) {
    say("label", label, text);
    FORWARD("gtk_label_set_text", set_text_fn, label, text);
}
void gtk_label_set_text_with_mnemonic(void* label, const char* text) {
    say("label", label, text);
    FORWARD("gtk_label_set_text_with_mnemonic", set_text_fn, label, text);
}
void gtk_label_set_markup(void* label, const char* text) {
    say("label", label, text);
    FORWARD("gtk_label_set_markup", set_text_fn, label, text);
}
void gtk_label_set_markup_with_mnemonic(void* label, const char* text) {
    say("label", label, text);
    FORWARD("gtk_label_set_markup_with_mnemonic", set_text_fn, label, text);
}
void gtk_label_set_label(void* label, const char* text) {
    say("label", label, text);
    FORWARD("gtk_label_set_label", set_text_fn, label, text);
}
void gtk_button_set_label(void* button, const char* text) {
    say("button", button, text);
    last_button = button;
    FORWARD("gtk_button_set_label", set_text_fn, button, text);
    if (!timer_added) {
        timer_added = 1;
        unsigned (*timeout_add)(unsigned, int (*)(void*), void*);
        LOOKUP(timeout_add, RTLD_DEFAULT, "g_timeout_add");
        timeout_add(20, watch_focus, NULL);
    }
}
/* A message box's text, as a "box" line (the box's own label is set
 * inside the toolkit, out of this watcher's sight). */
void* gtk_message_dialog_new(void* parent, int flags, int type, int buttons, const char* format,
                             ...) {
    char* text = NULL;
    if (format != NULL) {
        va_list args;
        va_start(args, format);
        if (vasprintf(&text, format, args) < 0) {
            text = NULL;
        }
        va_end(args);
    }
    void* (*real)(void*, int, int, int, const char*, ...);
    LOOKUP(real, RTLD_NEXT, "gtk_message_dialog_new");
    void* box = text ? real(parent, flags, type, buttons, "%s", text)
                     : real(parent, flags, type, buttons, NULL);
    say("box", box, text);
    free(text);
    return box;
}
void gtk_widget_set_sensitive(void* widget, gboolean sensitive) {
    say("sensitive", widget, sensitive ? "1" : "0");
    FORWARD("gtk_widget_set_sensitive", set_flag_fn, widget, sensitive);
}
void gtk_widget_show(void* widget) {
    say("visible", widget, "1");
    FORWARD("gtk_widget_show", widget_fn, widget);
}
void gtk_widget_hide(void* widget) {
    say("visible", widget, "0");
    FORWARD("gtk_widget_hide", widget_fn, widget);
}
