/* Makes the creation of the window's worker thread fail a chosen number of
 * times, so that the window's path for a worker that cannot start runs for
 * real. The worker's is the thread created inside wxThread::Run(); the
 * toolkit's own threads (GLib's) are left alone. Told by the calling thread,
 * not by the start routine, which a sanitizer's own pthread_create wraps
 * before passing it on.
 *
 * Linked into a test program, it is steered by lumo_fail_worker_threads().
 * Preloaded into the tool, it reads LUMO_FAIL_WORKER_THREADS once. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <pthread.h>
#include <stdatomic.h>
#include <stdlib.h>
#include <string.h>

typedef int (*create_fn)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);

static atomic_int left_to_fail = -1; /* -1: the environment not read yet */

void lumo_fail_worker_threads(int count) {
    atomic_store(&left_to_fail, count);
}

int lumo_worker_threads_left_to_fail(void) {
    return atomic_load(&left_to_fail);
}

static int take_one_failure(void) {
    int left = atomic_load(&left_to_fail);
    if (left < 0) {
        const char* text = getenv("LUMO_FAIL_WORKER_THREADS");
        int wanted = text != NULL ? atoi(text) : 0;
        if (atomic_compare_exchange_strong(&left_to_fail, &left, wanted)) {
            left = wanted;
        }
    }
    while (left > 0) {
        if (atomic_compare_exchange_weak(&left_to_fail, &left, left - 1)) {
            return 1;
        }
    }
    return 0;
}

static __thread int inside_thread_run;

/* wxThread::Run(), by its mangled name: marks the calling thread while it
 * runs. */
typedef int (*run_fn)(void*);
int _ZN8wxThread3RunEv(void* self) {
    void* symbol = dlsym(RTLD_NEXT, "_ZN8wxThread3RunEv");
    run_fn next;
    memcpy(&next, &symbol, sizeof next); /* object to function pointer, as POSIX allows */
    inside_thread_run = 1;
    const int result = next(self);
    inside_thread_run = 0;
    return result;
}

int pthread_create(pthread_t* thread, const pthread_attr_t* attr, void* (*start)(void*),
                   void* arg) {
    if (inside_thread_run && take_one_failure()) {
        return EAGAIN;
    }
    void* symbol = dlsym(RTLD_NEXT, "pthread_create");
    create_fn next;
    memcpy(&next, &symbol, sizeof next); /* object to function pointer, as POSIX allows */
    return next(thread, attr, start, arg);
}
