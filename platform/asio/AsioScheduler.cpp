// SPDX-License-Identifier: Apache-2.0
#include "platform/asio/AsioScheduler.h"

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/signal_set.hpp>
#include <asio/steady_timer.hpp>
#include <asio/thread_pool.hpp>

namespace pb {

struct AsioScheduler::State {
    explicit State(unsigned threads) : pool(threads), guard(main.get_executor()) {}
    asio::io_context main;
    asio::thread_pool pool;
    asio::executor_work_guard<asio::io_context::executor_type> guard;
    std::unique_ptr<asio::signal_set> signals;
};

AsioScheduler::AsioScheduler(unsigned backgroundThreads) : state_(std::make_unique<State>(backgroundThreads)) {}

AsioScheduler::~AsioScheduler() {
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

void AsioScheduler::run() { state_->main.run(); }

void AsioScheduler::stop() { state_->main.stop(); }

}  // namespace pb
