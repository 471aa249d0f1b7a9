// SPDX-License-Identifier: Apache-2.0
#include <chrono>
#include <memory>

#include "platform/asio/AsioScheduler.h"
#include "platform/sim/VirtualScheduler.h"
#include "tests/platform/SchedulerContract.h"

namespace pb {
namespace {

using namespace std::chrono_literals;

// Runs the scheduler contract against the virtual scheduler and the Asio one. Two small adapters
// give them the same run() and stop(): Asio's calls are passed straight through, while the virtual
// scheduler is advanced second by second until a flag is set.
class DrivenVirtual : public DrivenScheduler {
public:
    Scheduler& scheduler() override { return scheduler_; }
    void run() override {
        // Virtual time is free: an hour of it ends a test that forgot to stop.
        for (int step = 0; step < 3600 && !stopped_; ++step) scheduler_.runFor(1s);
    }
    // Looked at only between steps, so tasks due later in the same virtual second may still run
    // after this call.
    void stop() override { stopped_ = true; }

private:
    sim::VirtualScheduler scheduler_;
    bool stopped_ = false;
};

class DrivenAsio : public DrivenScheduler {
public:
    Scheduler& scheduler() override { return scheduler_; }
    void run() override { scheduler_.run(); }
    void stop() override { scheduler_.stop(); }

private:
    AsioScheduler scheduler_;
};

INSTANTIATE_TEST_SUITE_P(Backends, SchedulerContract,
                         testing::Values(SchedulerBackend{"Virtual", [] { return std::make_unique<DrivenVirtual>(); }},
                                         SchedulerBackend{"Asio", [] { return std::make_unique<DrivenAsio>(); }}));

}  // namespace
}  // namespace pb
