/*
 * Turns SIGTERM and SIGHUP into a stop request: the handler only sets the atomic flag given to
 * install_stop_handlers. The handlers keep that flag's address, so the flag must outlive them.
 */
#include <csignal>

#include "main_app.hpp"

namespace ferrowyn {
namespace {

std::atomic<bool>* g_stop = nullptr;
static_assert(std::atomic<bool>::is_always_lock_free, "the handler must not take a lock");

extern "C" void on_stop_signal(int) {
    if (g_stop != nullptr) g_stop->store(true, std::memory_order_relaxed);
}

}  // namespace

void install_stop_handlers(std::atomic<bool>& stop) {
    g_stop = &stop;
    struct sigaction action {};
    action.sa_handler = on_stop_signal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGHUP, &action, nullptr);
}

}  // namespace ferrowyn
