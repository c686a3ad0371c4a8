/* Preloaded into the tool by startup_benchmark.py: at the first paint of
 * the first window shown, writes the monotonic time (ns) to
 * LUMO_STARTUP_PROBE and ends the process, so that a run measures start-up
 * and nothing after it. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

typedef void (*show_fn)(void*);

static int painted(void* widget, void* cairo, void* data) {
    (void)widget, (void)cairo, (void)data;
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    const char* path = getenv("LUMO_STARTUP_PROBE");
    FILE* out = path ? fopen(path, "w") : NULL;
    if (out != NULL) {
        fprintf(out, "%lld\n", (long long)now.tv_sec * 1000000000LL + now.tv_nsec);
        fclose(out);
    }
    _exit(0);
}

void gtk_widget_show(void* widget) {
    static int watching;
    void* found;
    show_fn real;
    if (!watching) {
        int (*is_toplevel)(void*);
        found = dlsym(RTLD_DEFAULT, "gtk_widget_is_toplevel");
        memcpy(&is_toplevel, &found, sizeof found);
        if (is_toplevel(widget)) {
            unsigned long (*connect)(void*, const char*, void*, void*, void*, int);
            int (*callback)(void*, void*, void*) = painted;
            void* handler;
            memcpy(&handler, &callback, sizeof handler);
            found = dlsym(RTLD_DEFAULT, "g_signal_connect_data");
            memcpy(&connect, &found, sizeof found);
            connect(widget, "draw", handler, NULL, NULL, 1 /* G_CONNECT_AFTER */);
            watching = 1;
        }
    }
    found = dlsym(RTLD_NEXT, "gtk_widget_show");
    memcpy(&real, &found, sizeof found);
    real(widget);
}
