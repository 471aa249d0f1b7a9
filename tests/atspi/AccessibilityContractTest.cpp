// SPDX-License-Identifier: Apache-2.0
#include "tests/platform/AccessibilityContract.h"

#include <chrono>

#include "destination/PasteDestination.h"
#include "tests/atspi/Eventually.h"
#include "tests/atspi/GtkFixture.h"
#include "tests/atspi/TestDesktop.h"

namespace pb::atspi::test {
namespace {

using namespace std::chrono_literals;

// The GTK fixture application, once it shows its focused composer.
class GtkWorld : public AccessibilityWorld {
public:
    // Null when there is no desktop, the application does not start, or its composer has not shown
    // up as focused within 20 s. The world is handed out only after a look-up has succeeded, so
    // the contract's tests do not race the application's start.
    static std::unique_ptr<AccessibilityWorld> make() {
        auto* accessibility = desktopAccessibility();
        if (!accessibility) return nullptr;
        auto app = startGtkFixture();
        if (!app) return nullptr;
        const pid_t pid = app->pid();
        const bool shown = eventually(
            [&] {
                return focusedPasteDestination(*accessibility, pid, PasteApplication::desktop(Assistant::chatGPT), true)
                    .has_value();
            },
            20s);
        if (!shown) return nullptr;
        // The constructor is private, which std::make_unique could not reach. The world takes over
        // the process but only refers to the accessibility object.
        return std::unique_ptr<AccessibilityWorld>(new GtkWorld(*accessibility, app.take()));
    }
    Accessibility& accessibility() override { return accessibility_; }
    ProcessId pid() override { return app_->pid(); }

private:
    GtkWorld(Accessibility& accessibility, std::unique_ptr<testing_support::ChildProcess> app)
        : accessibility_(accessibility), app_(std::move(app)) {}
    Accessibility& accessibility_;
    std::unique_ptr<testing_support::ChildProcess> app_;
};

// The backend carries a function rather than a finished world: gtest evaluates these values while
// it registers tests, and the application starts only when the function is called.
INSTANTIATE_TEST_SUITE_P(Atspi, AccessibilityContract,
                         testing::Values(AccessibilityBackend{"atspi-gtk", [] { return GtkWorld::make(); }}));

}  // namespace
}  // namespace pb::atspi::test
