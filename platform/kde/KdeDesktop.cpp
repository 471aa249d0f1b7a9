// SPDX-License-Identifier: Apache-2.0
#include "platform/kde/KdeDesktop.h"

namespace pb::kde {

// Opens the one KdeSession that the desktop's services share, passing on its failure; eventTaps
// builds the taps on first use, so a different scheduler given later is ignored.
Opened<KdeDesktop> KdeDesktop::connect() {
    auto session = KdeSession::open();
    if (!session) return Opened<KdeDesktop>::failed(session.failure(), session.code());
    return std::unique_ptr<KdeDesktop>(new KdeDesktop(session.take()));
}

EventTaps& KdeDesktop::eventTaps(Scheduler& main) {
    if (!eventTaps_) eventTaps_ = std::make_unique<KdeEventTaps>(*session_, main);
    return *eventTaps_;
}

}  // namespace pb::kde
