// SPDX-License-Identifier: Apache-2.0
#include "platform/asio/AsioScheduler.h"

#include <signal.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/posix/stream_descriptor.hpp>
#include <asio/post.hpp>
#include <asio/signal_set.hpp>
#include <asio/steady_timer.hpp>
#include <asio/thread_pool.hpp>
#include <atomic>
#include <cerrno>
#include <cstdint>

namespace pb {

namespace {

constexpr int stopSignals[] = {SIGTSTP, SIGTTIN, SIGTTOU};

// The last stop signal the main thread has not acted on, and how the handler wakes it. However many
// arrive before it acts, the process stops once: a thread reading the terminal from the background
// raises SIGTTIN again at every retry, and stale ones would stop the process again once continued.
std::atomic<int> pendingStop{0};
std::atomic<int> stopWake{-1};

extern "C" void noteStopSignal(int signal) {
    const int saved = errno;
    pendingStop.store(signal);
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto written = ::write(stopWake.load(), &one, sizeof one);
    errno = saved;
}

void handleStopSignals(void (*handler)(int)) {
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = handler == SIG_DFL ? 0 : SA_RESTART;
    for (int signal : stopSignals) ::sigaction(signal, &action, nullptr);
}

// Stops the process as `signal`'s default action would, and returns once it goes on (SIGCONT). The
// kernel discards the stop where the default would not stop (an orphaned process group): then at once.
void stopAsTheDefaultWould(int signal) {
    struct sigaction ours {};
    struct sigaction byDefault {};
    byDefault.sa_handler = SIG_DFL;
    sigemptyset(&byDefault.sa_mask);
    ::sigaction(signal, &byDefault, &ours);
    ::raise(signal);
    ::sigaction(signal, &ours, nullptr);
}

}  // namespace

struct AsioScheduler::State {
    explicit State(unsigned threads) : pool(threads), guard(main.get_executor()) {}
    asio::io_context main;
    asio::thread_pool pool;
    asio::executor_work_guard<asio::io_context::executor_type> guard;
    std::unique_ptr<asio::signal_set> signals;
    std::unique_ptr<asio::posix::stream_descriptor> stopWake;
    Task beforeStop;
    Task afterContinue;

    void awaitStop() {
        stopWake->async_wait(asio::posix::stream_descriptor::wait_read, [this](const std::error_code& error) {
            if (error) return;
            std::uint64_t count;
            [[maybe_unused]] const auto read = ::read(stopWake->native_handle(), &count, sizeof count);
            if (const int signal = pendingStop.exchange(0)) {
                beforeStop();
                stopAsTheDefaultWould(signal);
                // What came before the stop was answered by it.
                pendingStop.store(0);
                afterContinue();
            }
            awaitStop();
        });
    }
};

AsioScheduler::AsioScheduler(unsigned backgroundThreads) : state_(std::make_unique<State>(backgroundThreads)) {}

AsioScheduler::~AsioScheduler() {
    if (state_->stopWake) {
        handleStopSignals(SIG_DFL);
        stopWake.store(-1);
    }
    state_->guard.reset();
    state_->main.stop();
    state_->pool.join();
}

void AsioScheduler::postToMain(Task task) { asio::post(state_->main, std::move(task)); }

void AsioScheduler::postToMainAfter(Duration delay, Task task) {
    auto timer = std::make_shared<asio::steady_timer>(state_->main, delay);
    timer->async_wait([timer, task = std::move(task)](const std::error_code& error) {
        if (!error) task();
    });
}

void AsioScheduler::runInBackground(Task task) { asio::post(state_->pool, std::move(task)); }

void AsioScheduler::onSignals(std::initializer_list<int> signals, Task task) {
    state_->signals = std::make_unique<asio::signal_set>(state_->main);
    for (int signal : signals) state_->signals->add(signal);
    state_->signals->async_wait([task = std::move(task)](const std::error_code& error, int) {
        if (!error) task();
    });
}

void AsioScheduler::onStopSignals(Task beforeStop, Task afterContinue) {
    const int wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wake < 0) return;  // the signals keep their default action
    state_->beforeStop = std::move(beforeStop);
    state_->afterContinue = std::move(afterContinue);
    state_->stopWake = std::make_unique<asio::posix::stream_descriptor>(state_->main, wake);
    stopWake.store(wake);
    handleStopSignals(noteStopSignal);
    state_->awaitStop();
}

void AsioScheduler::run() { state_->main.run(); }

void AsioScheduler::stop() { state_->main.stop(); }

}  // namespace pb
