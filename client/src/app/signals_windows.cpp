#include <windows.h>

#include "app/app.hpp"

namespace ferrowyn {
namespace {

std::atomic<bool>* g_stop = nullptr;

// Runs on a thread of its own. Closing the window, logging off and shutting down end the
// process as soon as the handler returns, so it asks the main loop to stop and then waits:
// the main thread saves, uploads and exits, which ends this wait too. Windows allows about
// five seconds for a closing window before it ends the process itself.
BOOL WINAPI on_console_event(DWORD event) {
    if (g_stop != nullptr) g_stop->store(true, std::memory_order_relaxed);
    switch (event) {
        case CTRL_CLOSE_EVENT:
        case CTRL_LOGOFF_EVENT:
        case CTRL_SHUTDOWN_EVENT: Sleep(20000); return TRUE;
        default: return TRUE;  // Control+C or Control+Break outside play: stop like "q"
    }
}

}  // namespace

void install_stop_handlers(std::atomic<bool>& stop) {
    g_stop = &stop;
    SetConsoleCtrlHandler(on_console_event, TRUE);
}

// Console control events come on a thread of their own, never on the sync worker's: nothing
// to block before starting it.
void run_with_play_signals_blocked(const std::function<void()>& start_thread) {
    start_thread();
}

}  // namespace ferrowyn
