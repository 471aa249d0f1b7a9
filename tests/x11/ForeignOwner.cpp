// SPDX-License-Identifier: Apache-2.0
// A CLIPBOARD owner written against raw xcb, independent of the code under test:
// a well-behaved multi-target owner, several misbehaving ones, and a clipboard
// manager. Prints "ready" once it owns what it should.
//
//   foreign_owner offer TARGET=FILE...    serve these targets until another owner takes over
//   foreign_owner MODE                    own CLIPBOARD, offer text/html, and answer it badly:
//       silent          never answer anything
//       wrong-targets   TARGETS as 8-bit text; text/html "converted" into no property at all
//       wrong-property  answers naming a property that was not asked for
//       huge-claim      INCR claiming nearly 4 GiB, then nothing
//       incr-stall      INCR, one chunk, then nothing
//       incr-vanish     INCR, one chunk, then exit
//       incr-endless    INCR chunks without end
//   foreign_owner manager                 a clipboard manager that saves on SAVE_TARGETS and
//                                         takes CLIPBOARD over once its owner is gone
//   foreign_owner forgetful-manager       one that says it saved on SAVE_TARGETS, reads nothing and
//                                         keeps nothing (as sway 1.7's XWayland window manager does)
#include <xcb/xcb.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace {

// Claims an X11 selection with one unmapped window and answers conversion requests on it,
// correctly or badly according to the mode named on the command line. main opens the connection
// and creates the window, and every helper then uses both through these two globals, so nothing
// here may run before main has set them. A mode first interns its atoms, takes its selection
// through own(), prints the ready line and only then loops on events. All waits read the same
// event queue and drop what they are not looking for, so where a wait stands in a sequence decides
// which requests can be lost.
xcb_connection_t* c;
xcb_window_t window;

xcb_atom_t atom(const std::string& name) {
    // The 0 asks the server to create the atom if no client has interned the name yet, so XCB_NONE
    // comes back only when the request itself fails.
    auto* reply = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, static_cast<uint16_t>(name.size()), name.c_str()), nullptr);
    const xcb_atom_t a = reply ? reply->atom : XCB_NONE;
    std::free(reply);
    return a;
}

xcb_timestamp_t timestamp() {
    const xcb_atom_t p = atom("FOREIGN_TIME");
    // Appending zero bytes leaves the property's contents alone but still makes the server send a
    // PropertyNotify, whose time field is a current server timestamp. It arrives only because main
    // selected property changes on this window; without that mask the loop below would wait
    // forever.
    xcb_change_property(c, XCB_PROP_MODE_APPEND, window, p, XCB_ATOM_STRING, 8, 0, nullptr);
    xcb_flush(c);
    for (;;) {
        auto* e = xcb_wait_for_event(c);
        if (!e) std::exit(3);
        // The top bit of response_type marks events sent by another client with SendEvent; masking
        // it off lets both kinds compare equal to the plain event code.
        if ((e->response_type & 0x7f) == XCB_PROPERTY_NOTIFY) {
            const auto time = reinterpret_cast<xcb_property_notify_event_t*>(e)->time;
            std::free(e);
            return time;
        }
        std::free(e);
    }
}

bool own(xcb_atom_t selection) {
    // A real timestamp rather than CurrentTime, as the selection conventions ask. The server
    // silently ignores a claim older than the last ownership change, so the only proof of success
    // is to read the owner back.
    xcb_set_selection_owner(c, window, selection, timestamp());
    auto* reply = xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, selection), nullptr);
    const bool owned = reply && reply->owner == window;
    std::free(reply);
    return owned;
}

void ready() {
    std::puts("ready");
    // Stdout is fully buffered when it is a pipe, so without the flush a waiting parent process
    // would not see the line while this one sits in its event loop.
    std::fflush(stdout);
}

void notify(const xcb_selection_request_event_t& r, xcb_atom_t property) {
    xcb_selection_notify_event_t n{};
    n.response_type = XCB_SELECTION_NOTIFY;
    // Time, selection and target are echoed from the request so that the requestor can match the
    // answer to what it asked; property alone carries the outcome, XCB_NONE meaning refused.
    n.time = r.time;
    n.requestor = r.requestor;
    n.selection = r.selection;
    n.target = r.target;
    n.property = property;
    // With an empty event mask the server delivers the event to the client that created the
    // requestor window, whatever that client has selected.
    xcb_send_event(c, 0, r.requestor, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&n));
    // Also pushes out property changes queued before this call. Requests are handled in order, so
    // the data is in place by the time the requestor hears of it.
    xcb_flush(c);
}

void answerTargets(const xcb_selection_request_event_t& r, const std::vector<xcb_atom_t>& offered) {
    // TARGETS heads its own list, followed by what the caller offers: one offered target makes a
    // property of two 32-bit atoms.
    std::vector<xcb_atom_t> list{atom("TARGETS")};
    list.insert(list.end(), offered.begin(), offered.end());
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, r.requestor, r.property, XCB_ATOM_ATOM, 32,
                        static_cast<uint32_t>(list.size()), list.data());
    notify(r, r.property);
}

// Serves `data` (small targets only) until another owner takes CLIPBOARD.
void serve(const std::map<xcb_atom_t, std::string>& data) {
    std::vector<xcb_atom_t> offered;
    // The map is ordered by atom number, so targets are advertised in that order and not in the
    // order of the command line.
    for (const auto& [a, bytes] : data) offered.push_back(a);
    const xcb_atom_t targets = atom("TARGETS");
    while (auto* e = xcb_wait_for_event(c)) {
        const auto type = e->response_type & 0x7f;
        if (type == XCB_SELECTION_CLEAR) std::exit(0);
        if (type == XCB_SELECTION_REQUEST) {
            const auto& r = *reinterpret_cast<xcb_selection_request_event_t*>(e);
            const auto found = data.find(r.target);
            // Tested before the lookup result, so the generated list wins even if the data holds
            // an entry under TARGETS.
            if (r.target == targets) {
                answerTargets(r, offered);
            } else if (found != data.end()) {
                // The property's type is the requested target itself and its format is 8, so the
                // length counts bytes. The whole value goes out in one request, with no INCR path
                // for larger data.
                xcb_change_property(c, XCB_PROP_MODE_REPLACE, r.requestor, r.property, r.target, 8,
                                    static_cast<uint32_t>(found->second.size()), found->second.data());
                notify(r, r.property);
            } else {
                notify(r, XCB_NONE);
            }
        }
        std::free(e);
    }
}

std::string readFile(const char* path) {
    std::ifstream in(path, std::ios::binary);
    // A file that cannot be opened reads as an empty string, so its target is still offered, with
    // zero bytes.
    return {std::istreambuf_iterator<char>(in), {}};
}

// Waits for the next property change on `w` of `property` with `state`.
void awaitProperty(xcb_window_t w, xcb_atom_t property, uint8_t state) {
    // Everything else that arrives during the wait is freed unanswered, including selection
    // requests. Changes on another client's window are reported only if this client has selected
    // them there first.
    while (auto* e = xcb_wait_for_event(c)) {
        if ((e->response_type & 0x7f) == XCB_PROPERTY_NOTIFY) {
            const auto& p = *reinterpret_cast<xcb_property_notify_event_t*>(e);
            if (p.window == w && p.atom == property && p.state == state) {
                std::free(e);
                return;
            }
        }
        std::free(e);
    }
    std::exit(0);
}

void misbehave(const std::string& mode) {
    const xcb_atom_t html = atom("text/html"), targets = atom("TARGETS"), incr = atom("INCR");
    if (!own(atom("CLIPBOARD"))) std::exit(2);
    ready();
    const std::string chunk(64 * 1024, 'x');
    while (auto* e = xcb_wait_for_event(c)) {
        const auto type = e->response_type & 0x7f;
        if (type == XCB_SELECTION_CLEAR) std::exit(0);
        // Silent mode has already taken the selection and printed ready, so requestors do find an
        // owner; their requests are simply dropped here.
        if (type != XCB_SELECTION_REQUEST || mode == "silent") {
            std::free(e);
            continue;
        }
        // Copied by value so that the event can be freed at once; the incremental modes go on to
        // read further events while still using the request.
        const auto r = *reinterpret_cast<xcb_selection_request_event_t*>(e);
        std::free(e);
        if (r.target == targets && mode != "wrong-targets") {
            answerTargets(r, {html});
            continue;
        }
        if (mode == "wrong-targets") {
            if (r.target == targets) {
                // sizeof counts the terminating NUL, so 11 bytes are written: two control bytes,
                // seven letters, 0xff and the NUL. The property is typed ATOM but has format 8,
                // where a list of atoms needs 32.
                const char junk[] = "\x01\x02garbage\xff";
                xcb_change_property(c, XCB_PROP_MODE_REPLACE, r.requestor, r.property, XCB_ATOM_ATOM, 8,
                                    sizeof junk, junk);
            }
            notify(r, r.property);  // for text/html: claims a property it never wrote
        } else if (mode == "wrong-property") {
            const xcb_atom_t elsewhere = atom("SOMEWHERE_ELSE");
            // The four bytes really are stored on the requestor's window, only under another name,
            // so a reader that trusts the property named in the notify would find data there.
            xcb_change_property(c, XCB_PROP_MODE_REPLACE, r.requestor, elsewhere, html, 8, 4, "oops");
            notify(r, elsewhere);
        } else {
            // The incremental modes.
            const uint32_t claim = mode == "huge-claim" ? 0xFFFFFFF0u : 1u << 20;
            const uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
            // Event masks are kept per client, so this does not disturb what the requestor
            // selected on its own window. It has to come before the INCR property is written, or a
            // quick deletion could pass unseen and the wait below would never end.
            xcb_change_window_attributes(c, r.requestor, XCB_CW_EVENT_MASK, &mask);
            xcb_change_property(c, XCB_PROP_MODE_REPLACE, r.requestor, r.property, incr, 32, 1, &claim);
            notify(r, r.property);
            // Goes back to the event loop without waiting for the deletion, so a later request
            // gets the same claim again.
            if (mode == "huge-claim") continue;
            // In the INCR protocol the requestor deletes the announcing property to say it is
            // ready for the first chunk.
            awaitProperty(r.requestor, r.property, XCB_PROPERTY_DELETE);
            do {
                xcb_change_property(c, XCB_PROP_MODE_REPLACE, r.requestor, r.property, html, 8,
                                    static_cast<uint32_t>(chunk.size()), chunk.data());
                xcb_flush(c);
                // The flush above has handed the chunk to the server, so the requestor has one
                // piece to read before the owner's window disappears with the connection.
                if (mode == "incr-vanish") std::exit(0);
                // Leaves only the chunk loop: the process stays alive, keeps the selection and
                // answers new requests.
                if (mode == "incr-stall") break;
                // One chunk is outstanding at a time, the next being written only after the
                // requestor has deleted the last. The zero-length chunk that would end a transfer
                // is never sent.
                awaitProperty(r.requestor, r.property, XCB_PROPERTY_DELETE);
            } while (mode == "incr-endless");
        }
    }
}

// Reads one small target of CLIPBOARD into `into`; false when refused.
bool convert(xcb_atom_t target, std::string& into) {
    const xcb_atom_t property = atom("MANAGER_SAVE"), clipboard = atom("CLIPBOARD");
    xcb_convert_selection(c, window, clipboard, target, property, XCB_CURRENT_TIME);
    xcb_flush(c);
    while (auto* e = xcb_wait_for_event(c)) {
        if ((e->response_type & 0x7f) == XCB_SELECTION_NOTIFY) {
            const auto n = *reinterpret_cast<xcb_selection_notify_event_t*>(e);
            std::free(e);
            // A notify for some other target is not the answer to this request, so the wait goes
            // on.
            if (n.target != target) continue;
            if (n.property == XCB_NONE) return false;
            // The 1 deletes the property once it has been read to its end, which leaves the name
            // free for the next target. The length is in 4-byte units, so 1 << 24 allows 64 MiB.
            auto* p = xcb_get_property_reply(
                c, xcb_get_property(c, 1, window, property, XCB_GET_PROPERTY_TYPE_ANY, 0, 1 << 24), nullptr);
            // An incremental transfer counts as a refusal. The comma expression frees the reply,
            // which may be null, before returning false.
            if (!p || p->type == atom("INCR")) return std::free(p), false;
            into.assign(static_cast<const char*>(xcb_get_property_value(p)),
                        static_cast<size_t>(xcb_get_property_value_length(p)));
            std::free(p);
            return true;
        }
        std::free(e);
    }
    return false;
}

void manager() {
    const xcb_atom_t managerSelection = atom("CLIPBOARD_MANAGER"), save = atom("SAVE_TARGETS");
    const xcb_atom_t clipboard = atom("CLIPBOARD");
    if (!own(managerSelection)) std::exit(2);
    ready();
    std::map<xcb_atom_t, std::string> saved;
    while (auto* e = xcb_wait_for_event(c)) {
        if ((e->response_type & 0x7f) != XCB_SELECTION_REQUEST) {
            std::free(e);
            continue;
        }
        const auto r = *reinterpret_cast<xcb_selection_request_event_t*>(e);
        std::free(e);
        // The manager's own selection answers a single target; TARGETS and the rest are refused
        // and the wait continues.
        if (r.target != save) {
            notify(r, XCB_NONE);
            continue;
        }
        // The requestor lists the targets to save in the property it names. At most 4096 atoms are
        // read, and the property is left in place.
        auto* list = xcb_get_property_reply(
            c, xcb_get_property(c, 0, r.requestor, r.property, XCB_ATOM_ATOM, 0, 4096), nullptr);
        const auto* atoms = list ? static_cast<const xcb_atom_t*>(xcb_get_property_value(list)) : nullptr;
        // The length is in bytes and an atom takes four, so 12 bytes are three targets. With no
        // list the count is 0: nothing is saved, yet the request is still answered.
        const int count = list ? xcb_get_property_value_length(list) / 4 : 0;
        for (int i = 0; i < count; ++i) {
            std::string bytes;
            // Targets the owner refuses are left out of the map, so they are not advertised after
            // the takeover either.
            if (convert(atoms[i], bytes)) saved[atoms[i]] = bytes;
        }
        std::free(list);
        // Answered only after every target has been read, since the asking owner is free to exit
        // once it gets this.
        notify(r, r.property);
        break;
    }
    // Take CLIPBOARD over once the owner that asked is gone.
    for (;;) {
        // Core X tells only the losing owner about a change of selection, so a bystander has to
        // poll, here every 10 ms.
        auto* owner = xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, clipboard), nullptr);
        const bool free = owner && owner->owner == XCB_NONE;
        std::free(owner);
        if (free) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (!own(clipboard)) std::exit(2);
    serve(saved);
}

void forgetfulManager() {
    const xcb_atom_t managerSelection = atom("CLIPBOARD_MANAGER"), save = atom("SAVE_TARGETS");
    if (!own(managerSelection)) std::exit(2);
    ready();
    while (auto* e = xcb_wait_for_event(c)) {
        if ((e->response_type & 0x7f) == XCB_SELECTION_REQUEST) {
            const auto r = *reinterpret_cast<xcb_selection_request_event_t*>(e);
            // Echoing the property reports success although no target was converted. The loop then
            // goes on, and CLIPBOARD is left without an owner when the asking one exits.
            notify(r, r.target == save ? r.property : XCB_NONE);
        }
        std::free(e);
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    c = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(c)) return 2;
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    window = xcb_generate_id(c);
    // timestamp() depends on this mask to see its own property change.
    const uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
    xcb_create_window(c, XCB_COPY_FROM_PARENT, window, screen->root, 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                      XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK, &mask);
    const std::string mode = argv[1];
    if (mode == "offer") {
        std::map<xcb_atom_t, std::string> data;
        for (int i = 2; i < argc; ++i) {
            const std::string arg = argv[i];
            // Splits at the first '=', so text/html=/tmp/a=b serves the file /tmp/a=b as
            // text/html. A target given twice keeps the later file.
            const auto eq = arg.find('=');
            data[atom(arg.substr(0, eq))] = readFile(arg.substr(eq + 1).c_str());
        }
        // The files are already in memory here, so a request can be answered as soon as the
        // selection is owned.
        if (!own(atom("CLIPBOARD"))) return 2;
        ready();
        serve(data);
    } else if (mode == "manager") {
        manager();
    } else if (mode == "forgetful-manager") {
        forgetfulManager();
    } else {
        misbehave(mode);
    }
    return 0;
}
