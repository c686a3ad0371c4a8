// The device library's state: the shared context, and which context each
// thread uses. The window's lifetime begins and ends the use of the shared
// one: hidapi is started in the window's constructor and shut down by
// lb_close in its destructor.
#include "lbMain.h"

std::atomic<bool> thread_stop{false};

namespace {

lb_context shared_context;
thread_local lb_context* current_context = nullptr;

} // namespace

lb_context& lb_current_context() {
    return current_context != nullptr ? *current_context : shared_context;
}

lb_context_scope::lb_context_scope(lb_context& context) : previous(current_context) {
    current_context = &context;
}

lb_context_scope::~lb_context_scope() {
    current_context = previous;
}
