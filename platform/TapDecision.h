// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <atomic>
#include <optional>

namespace pb {

// One frozen key press, owned by exactly one side: the logic, which decides it,
// or the tap's thread, which passes it when the logic has not started in time. So a
// key can never be both passed and turned into a staged paste.
class TapDecision {
public:
    // False when the tap's thread has already passed the key.
    bool claimForLogic() { return claim(Owner::logic); }
    // False when the logic is already deciding.
    bool claimForDeadline() { return claim(Owner::deadline); }

    // The logic's answer; only after claimForLogic.
    void decide(bool pass) { verdict_.store(pass ? Verdict::pass : Verdict::drop, std::memory_order_release); }
    // Nothing until the logic has answered.
    std::optional<bool> passes() const {
        switch (verdict_.load(std::memory_order_acquire)) {
            case Verdict::pass: return true;
            case Verdict::drop: return false;
            case Verdict::none: break;
        }
        return std::nullopt;
    }

private:
    enum class Owner { none, logic, deadline };
    enum class Verdict { none, pass, drop };

    bool claim(Owner owner) {
        Owner expected = Owner::none;
        return owner_.compare_exchange_strong(expected, owner, std::memory_order_acq_rel);
    }

    std::atomic<Owner> owner_{Owner::none};
    std::atomic<Verdict> verdict_{Verdict::none};
};

}  // namespace pb
