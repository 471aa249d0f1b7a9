// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "tests/support/ChildProcess.h"

namespace pb::atspi::test {

// The fixture server for the assistants' pages and one Chromium showing them,
// with a throw-away certificate, HOME and profile (tests/desktop/fixture).
class ChromiumSession {
public:
    // Null (with the reason) when something did not start.
    static std::unique_ptr<ChromiumSession> start(const std::string& url, std::string& failure);
    ~ChromiumSession();

    pid_t pid() const { return browser_->pid(); }
    // Types `url` into the address bar, the way a user would.
    bool navigate(const std::string& url);
    // Puts keyboard focus in the address bar.
    bool focusAddressBar();

private:
    ChromiumSession() = default;
    bool activate();
    std::string directory_;
    std::unique_ptr<testing_support::ChildProcess> server_;
    std::unique_ptr<testing_support::ChildProcess> browser_;
};

}  // namespace pb::atspi::test
