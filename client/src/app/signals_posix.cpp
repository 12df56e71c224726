#include <errno.h>
#include <pthread.h>
#include <signal.h>

#include "app/app.hpp"
#include "terminal/terminal.hpp"

namespace ferrowyn {
namespace {

std::atomic<bool>* g_stop = nullptr;
static_assert(std::atomic<bool>::is_always_lock_free, "the handler must not take a lock");

extern "C" void on_stop_signal(int) {
    if (g_stop != nullptr) g_stop->store(true, std::memory_order_relaxed);
}

// SIGTSTP from outside (raw mode makes Control+Z a key): the shell gets its terminal back as
// it left it, then the process stops the way it was asked to, so the shell reports it as a
// job stopped from the terminal.
extern "C" void on_terminal_stop(int) {
    const int saved_errno = errno;
    suspend_terminal();
    struct sigaction default_action {};
    default_action.sa_handler = SIG_DFL;
    sigemptyset(&default_action.sa_mask);
    struct sigaction ours {};
    ::sigaction(SIGTSTP, &default_action, &ours);
    sigset_t only_stop;
    sigemptyset(&only_stop);
    sigaddset(&only_stop, SIGTSTP);
    ::sigprocmask(SIG_UNBLOCK, &only_stop, nullptr);
    ::raise(SIGTSTP);  // returns once continued (the kernel ignores it in an orphaned group)
    ::sigprocmask(SIG_BLOCK, &only_stop, nullptr);
    ::sigaction(SIGTSTP, &ours, nullptr);
    // Continued, or never stopped: play mode comes back in either case.
    resume_terminal(ResumeWhat::suspended_only);
    errno = saved_errno;
}

extern "C" void on_continue(int) {
    const int saved_errno = errno;
    resume_terminal(ResumeWhat::all_of_play_mode);
    errno = saved_errno;
}

void handle(int signal, void (*handler)(int)) {
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(signal, &action, nullptr);
}

}  // namespace

void run_with_play_signals_blocked(const std::function<void()>& start_thread) {
    sigset_t play_signals;
    sigemptyset(&play_signals);
    for (int signal : {SIGTERM, SIGHUP, SIGINT, SIGQUIT, SIGTSTP, SIGCONT, SIGWINCH}) sigaddset(&play_signals, signal);
    sigset_t before;
    ::pthread_sigmask(SIG_BLOCK, &play_signals, &before);
    start_thread();
    ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
}

void install_stop_handlers(std::atomic<bool>& stop) {
    g_stop = &stop;
    // Only a signal from outside can bring these during play: raw mode reads Control+C and
    // Control+\ as keys.
    for (int signal : {SIGTERM, SIGHUP, SIGINT, SIGQUIT}) handle(signal, on_stop_signal);
    handle(SIGTSTP, on_terminal_stop);
    handle(SIGCONT, on_continue);
}

}  // namespace ferrowyn
