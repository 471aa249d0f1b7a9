// SPDX-License-Identifier: Apache-2.0
// A window that records the key events it receives, one line each, in a file:
//   key_recorder OUTPUT_FILE [WINDOW_CLASS]
// First line "ready WINDOW PID" once mapped; then "press KEYSYM STATE" or
// "release KEYSYM STATE" (keysym of the key's first column in hex, core modifier
// state in hex), flushed line by line. Runs until killed.
#include <unistd.h>
#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Opens a small mapped window and appends a line to a file for every key press or release
// delivered to it. Startup sets the process id, class and title properties before mapping, so a
// window manager can identify the window from the start. The event loop then writes the ready line
// when the server confirms the mapping and looks key codes up in a symbol table, which it
// refreshes whenever the keyboard mapping changes. Another process can follow the file while this
// one runs, since each line is flushed as it is written.
xcb_atom_t atom(xcb_connection_t* c, const char* name) {
    auto* reply = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, static_cast<std::uint16_t>(std::strlen(name)), name),
                                        nullptr);
    const xcb_atom_t result = reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
    std::free(reply);
    return result;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2 && argc != 3) return 2;
    std::FILE* out = std::fopen(argv[1], "w");
    if (!out) return 1;
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(c)) return 1;
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    const xcb_window_t window = xcb_generate_id(c);
    // The values must follow the order of the mask bits, background pixel before event mask. The
    // structure mask is what brings the MapNotify that triggers the ready line.
    const std::uint32_t values[] = {screen->white_pixel, XCB_EVENT_MASK_KEY_PRESS | XCB_EVENT_MASK_KEY_RELEASE |
                                                             XCB_EVENT_MASK_STRUCTURE_NOTIFY};
    xcb_create_window(c, XCB_COPY_FROM_PARENT, window, screen->root, 10, 10, 300, 200, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, XCB_CW_BACK_PIXEL | XCB_CW_EVENT_MASK,
                      values);
    const std::uint32_t pid = static_cast<std::uint32_t>(::getpid());
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, atom(c, "_NET_WM_PID"), XCB_ATOM_CARDINAL, 32, 1, &pid);
    // WM_CLASS is two NUL-terminated strings, instance then class, so both NULs belong to the
    // length: the default is 9 + 12 = 21 bytes.
    std::string wmClass("recorder");
    wmClass += '\0';
    wmClass += argc == 3 ? argv[2] : "KeyRecorder";
    wmClass += '\0';
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 8,
                        static_cast<std::uint32_t>(wmClass.size()), wmClass.data());
    const std::string title = "key recorder";
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8,
                        static_cast<std::uint32_t>(title.size()), title.data());
    xcb_map_window(c, window);
    // Waiting for events does not send queued requests, so without this the map request could stay
    // in the buffer.
    xcb_flush(c);
    xcb_key_symbols_t* symbols = xcb_key_symbols_alloc(c);

    while (xcb_generic_event_t* event = xcb_wait_for_event(c)) {
        const std::uint8_t type = event->response_type & 0x7f;
        if (type == XCB_MAP_NOTIFY) {
            std::fprintf(out, "ready %u %u\n", window, pid);
            std::fflush(out);
        } else if (type == XCB_KEY_PRESS || type == XCB_KEY_RELEASE) {
            const auto* key = reinterpret_cast<const xcb_key_press_event_t*>(event);
            // Column 0 ignores modifiers: Shift+V is logged as 0x76, with Shift visible only in
            // the state. That state is the one just before the event, so pressing Shift alone logs
            // 0x0 and releasing it 0x1.
            const xcb_keysym_t keysym = xcb_key_symbols_get_keysym(symbols, key->detail, 0);
            std::fprintf(out, "%s 0x%x 0x%x\n", type == XCB_KEY_PRESS ? "press" : "release", keysym, key->state);
            std::fflush(out);
        } else if (type == XCB_MAPPING_NOTIFY) {
            // Key codes can be given new keysyms at run time; with a stale table later lines would
            // name the old ones.
            xcb_refresh_keyboard_mapping(symbols, reinterpret_cast<xcb_mapping_notify_event_t*>(event));
        }
        std::free(event);
    }
    xcb_key_symbols_free(symbols);
    xcb_disconnect(c);
    return 0;
}
