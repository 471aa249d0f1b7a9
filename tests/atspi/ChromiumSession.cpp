// SPDX-License-Identifier: Apache-2.0
#include "tests/atspi/ChromiumSession.h"

#include <cstdlib>
#include <filesystem>
#include <string>

#include "tests/atspi/Eventually.h"

namespace pb::atspi::test {
namespace {

using namespace std::chrono_literals;

// Brings up a page server and then a browser in a fresh temporary directory, and steers the
// browser with xdotool key strokes. start() goes step by step, since the browser needs the port
// the server prints and both need the certificate files made before them. A step that fails leaves
// its reason in `failure` and returns null. Navigation builds on focusing the address bar, which
// in turn builds on activating the window.
const std::string fixture = PB_DESKTOP_FIXTURE;

bool run(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

// Single quotes keep the shell from expanding characters such as the brackets and question mark in
// "?q=[a]". `text` itself must hold no single quote.
std::string shellQuoted(const std::string& text) { return "'" + text + "'"; }

}  // namespace

std::unique_ptr<ChromiumSession> ChromiumSession::start(const std::string& url, std::string& failure) {
    // Made before anything is started, so that on an early return its destructor stops and removes
    // whatever exists by then.
    std::unique_ptr<ChromiumSession> session(new ChromiumSession());
    char pattern[] = "/tmp/pb-chromium-XXXXXX";
    if (!::mkdtemp(pattern)) return failure = "no temporary directory", nullptr;
    session->directory_ = pattern;
    if (!run(shellQuoted(fixture + "/make_cert.sh") + " " + shellQuoted(session->directory_)))
        return failure = "make_cert.sh failed (openssl, certutil)", nullptr;
    auto server = testing_support::ChildProcess::start(
        {"/usr/bin/python3", fixture + "/server.py", session->directory_ + "/cert.pem", session->directory_ + "/key.pem"},
        {.output = true});
    if (!server) return failure = "the fixture server did not start: " + server.failure(), nullptr;
    session->server_ = server.take();
    const auto ready = session->server_->readLine(10s);
    if (!ready || ready->rfind("ready ", 0) != 0) return failure = "the fixture server did not answer", nullptr;
    // The port follows the six characters of "ready ": "ready 8443" gives "8443".
    const std::string port = ready->substr(6);
    auto browser = testing_support::ChildProcess::start(
        {"/bin/bash", fixture + "/chromium.sh", port, session->directory_, session->directory_ + "/profile", url});
    if (!browser) return failure = "chromium did not start: " + browser.failure(), nullptr;
    session->browser_ = browser.take();
    return session;
}

ChromiumSession::~ChromiumSession() {
    // Browser first, then the server it talks to, and the directory last, because it holds the
    // profile and the certificate they use.
    browser_.reset();
    server_.reset();
    if (!directory_.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(directory_, ignored);
    }
}

bool ChromiumSession::activate() {
    // Its window may not be mapped yet.
    return eventually(
        [&] {
            return run("xdotool search --all --onlyvisible --pid " + std::to_string(pid()) +
                       " --class Chromium windowactivate --sync");
        },
        20s);
}

bool ChromiumSession::focusAddressBar() { return activate() && run("xdotool key --clearmodifiers ctrl+l"); }

// True means the keys were sent, not that the page has loaded; callers wait for the page
// themselves.
bool ChromiumSession::navigate(const std::string& url) {
    // Delete drops what the address bar would complete the typed text to.
    return focusAddressBar() && run("xdotool type --delay 2 " + shellQuoted(url)) &&
           run("xdotool key --clearmodifiers Delete Return");
}

}  // namespace pb::atspi::test
