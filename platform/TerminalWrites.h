// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <pthread.h>
#include <signal.h>

namespace pb {

// While alive, this thread's writes to a terminal whose background job we are in go through
// instead of raising SIGTTOU (as `stty tostop` asks). The bridge catches SIGTTOU to let go of
// the keyboard before it stops (AsioScheduler::onStopSignals), so such a write, restarted after
// the handler, would raise it again for ever, and a main thread caught in it would never stop us.
class TerminalWritesGoThrough {
public:
    TerminalWritesGoThrough() {
        sigset_t ttou;
        sigemptyset(&ttou);
        sigaddset(&ttou, SIGTTOU);
        ::pthread_sigmask(SIG_BLOCK, &ttou, &previous_);
    }
    ~TerminalWritesGoThrough() { ::pthread_sigmask(SIG_SETMASK, &previous_, nullptr); }
    TerminalWritesGoThrough(const TerminalWritesGoThrough&) = delete;
    TerminalWritesGoThrough& operator=(const TerminalWritesGoThrough&) = delete;

private:
    sigset_t previous_;
};

}  // namespace pb
