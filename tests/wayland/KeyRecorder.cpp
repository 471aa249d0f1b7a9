// SPDX-License-Identifier: Apache-2.0
// A native Wayland window that records the keys it receives, for the keyboard suite:
//   wayland_key_recorder FILE [APP_ID]   (app_id pb-key-recorder unless given)
// Appends "press|release KEYSYM FLAGS MICROS" to FILE, one line per key: hex, the keysym
// of the key's first level (so "v" whatever the modifiers), our event_flag bits; then the
// steady clock's microseconds when the key arrived. Prints "ready" once its window is shown.
#include <sys/mman.h>
#include <unistd.h>
#include <wayland-client.h>
#include <xkbcommon/xkbcommon.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <memory>

#include "platform/Keys.h"
#include "xdg-shell-client-protocol.h"

namespace {

constexpr int width = 200, height = 120;

// The state shared by the listeners, each of which gets it as its `data` pointer. global() fills
// in the bound objects, capabilities() the keyboard, and keymap() the last two fields, which stay
// null until the compositor sends a keymap.
struct Recorder {
    wl_compositor* compositor = nullptr;
    wl_shm* shm = nullptr;
    xdg_wm_base* wm = nullptr;
    wl_seat* seat = nullptr;
    wl_keyboard* keyboard = nullptr;
    wl_surface* surface = nullptr;
    bool configured = false;
    std::FILE* out = nullptr;
    // The context ignores the XKB environment variables; the keymap comes from the compositor.
    xkb_context* context = xkb_context_new(XKB_CONTEXT_NO_ENVIRONMENT_NAMES);
    xkb_keymap* keymap = nullptr;
    xkb_state* state = nullptr;
};

// Runs once for each global the compositor announces and binds the four kinds needed here. Only
// the first seat is taken; main() gives up if any of the four is absent.
void global(void* data, wl_registry* registry, std::uint32_t name, const char* interface, std::uint32_t) {
    auto* r = static_cast<Recorder*>(data);
    if (std::strcmp(interface, wl_compositor_interface.name) == 0)
        r->compositor = static_cast<wl_compositor*>(wl_registry_bind(registry, name, &wl_compositor_interface, 4));
    else if (std::strcmp(interface, wl_shm_interface.name) == 0)
        r->shm = static_cast<wl_shm*>(wl_registry_bind(registry, name, &wl_shm_interface, 1));
    else if (std::strcmp(interface, xdg_wm_base_interface.name) == 0)
        r->wm = static_cast<xdg_wm_base*>(wl_registry_bind(registry, name, &xdg_wm_base_interface, 1));
    else if (std::strcmp(interface, wl_seat_interface.name) == 0 && !r->seat)
        r->seat = static_cast<wl_seat*>(wl_registry_bind(registry, name, &wl_seat_interface, 1));
}
// Nothing to do, but libwayland calls listeners through their pointers, so every event that can
// arrive needs a function.
void globalRemove(void*, wl_registry*, std::uint32_t) {}

// A client that leaves pings unanswered may be treated as hung.
void ping(void*, xdg_wm_base* wm, std::uint32_t serial) { xdg_wm_base_pong(wm, serial); }

// The descriptor is ours to close whatever the format. Compiling does not keep the text, so the
// mapping can go at once. If compiling fails, the previous keymap and state stay in use.
void keymap(void* data, wl_keyboard*, std::uint32_t format, std::int32_t fd, std::uint32_t size) {
    auto* r = static_cast<Recorder*>(data);
    if (format == WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1) {
        void* text = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
        if (text != MAP_FAILED) {
            xkb_keymap* map = xkb_keymap_new_from_string(r->context, static_cast<const char*>(text),
                                                         XKB_KEYMAP_FORMAT_TEXT_V1, XKB_KEYMAP_COMPILE_NO_FLAGS);
            munmap(text, size);
            if (map) {
                if (r->state) xkb_state_unref(r->state);
                if (r->keymap) xkb_keymap_unref(r->keymap);
                r->keymap = map;
                // A state belongs to its keymap, so both are replaced together. The new one has no
                // modifiers set until the next modifiers event.
                r->state = xkb_state_new(map);
            }
        }
    }
    close(fd);
}
// Keys already held when focus arrives are listed in the array and are not recorded as presses.
void enter(void*, wl_keyboard*, std::uint32_t, wl_surface*, wl_array*) {}
void leave(void*, wl_keyboard*, std::uint32_t, wl_surface*) {}

// Translates to our bits with Ctrl as command, Alt as option and the logo key as control, so
// Ctrl+V is recorded as "v" with the command bit. A modifier the keymap lacks gives a negative
// answer, which counts as inactive.
std::uint64_t flags(const Recorder& r) {
    std::uint64_t result = 0;
    const auto active = [&](const char* name) {
        return xkb_state_mod_name_is_active(r.state, name, XKB_STATE_MODS_EFFECTIVE) > 0;
    };
    if (active(XKB_MOD_NAME_SHIFT)) result |= pb::event_flag::shift;
    if (active(XKB_MOD_NAME_CTRL)) result |= pb::event_flag::command;
    if (active(XKB_MOD_NAME_ALT)) result |= pb::event_flag::option;
    if (active(XKB_MOD_NAME_LOGO)) result |= pb::event_flag::control;
    if (active(XKB_MOD_NAME_CAPS)) result |= pb::event_flag::capsLock;
    return result;
}

// Flags come from the last modifiers event, not from this key, so the press of a modifier need not
// carry its own bit. Keys that arrive before a keymap are dropped.
void key(void* data, wl_keyboard*, std::uint32_t, std::uint32_t, std::uint32_t key, std::uint32_t state) {
    auto* r = static_cast<Recorder*>(data);
    if (!r->keymap) return;
    const xkb_keysym_t* syms = nullptr;
    // Wayland sends evdev codes and XKB numbers keys 8 higher: V is 47 there and 55 here. Layout 0
    // and level 0 are fixed, so neither Shift nor a layout switch changes the symbol. A key
    // without symbols is written as 0.
    const int count = xkb_keymap_key_get_syms_by_level(r->keymap, key + 8, 0, 0, &syms);
    const auto now = std::chrono::duration_cast<std::chrono::microseconds>(
        std::chrono::steady_clock::now().time_since_epoch());
    std::fprintf(r->out, "%s %x %llx %lld\n", state == WL_KEYBOARD_KEY_STATE_PRESSED ? "press" : "release",
                 count > 0 ? syms[0] : 0u, static_cast<unsigned long long>(flags(*r)),
                 static_cast<long long>(now.count()));
    // Flushed line by line, so a test reading the file sees each key while the recorder still
    // runs.
    std::fflush(r->out);
}
// The compositor has already worked out the masks, so they are taken over as they are, with
// `group` as the locked layout.
void modifiers(void* data, wl_keyboard*, std::uint32_t, std::uint32_t depressed, std::uint32_t latched,
               std::uint32_t locked, std::uint32_t group) {
    auto* r = static_cast<Recorder*>(data);
    if (r->state) xkb_state_update_mask(r->state, depressed, latched, locked, 0, 0, group);
}
void repeatInfo(void*, wl_keyboard*, std::int32_t, std::int32_t) {}

// Can arrive more than once, but the keyboard is created only once. The listener is static because
// libwayland keeps the pointer rather than a copy.
void capabilities(void* data, wl_seat* seat, std::uint32_t caps) {
    auto* r = static_cast<Recorder*>(data);
    if ((caps & WL_SEAT_CAPABILITY_KEYBOARD) && !r->keyboard) {
        r->keyboard = wl_seat_get_keyboard(seat);
        static const wl_keyboard_listener listener{&keymap, &enter, &leave, &key, &modifiers, &repeatInfo};
        wl_keyboard_add_listener(r->keyboard, &listener, r);
    }
}
void seatName(void*, wl_seat*, const char*) {}

// A white buffer, so the compositor shows the window.
wl_buffer* whiteBuffer(wl_shm* shm) {
    // Four bytes a pixel: 800 bytes a row and 96000 for 120 rows.
    const int stride = width * 4, size = stride * height;
    const int fd = memfd_create("recorder", MFD_CLOEXEC);
    if (fd < 0 || ftruncate(fd, size) != 0) return nullptr;
    void* pixels = mmap(nullptr, static_cast<std::size_t>(size), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (pixels == MAP_FAILED) return nullptr;
    std::memset(pixels, 0xff, static_cast<std::size_t>(size));
    munmap(pixels, static_cast<std::size_t>(size));
    wl_shm_pool* pool = wl_shm_create_pool(shm, fd, size);
    wl_buffer* buffer = wl_shm_pool_create_buffer(pool, 0, width, height, stride, WL_SHM_FORMAT_XRGB8888);
    // The buffer keeps the pool's memory alive, so both the pool and our descriptor can go now.
    wl_shm_pool_destroy(pool);
    close(fd);
    return buffer;
}

// xdg-shell allows no buffer before the first configure is acknowledged, so the window is drawn
// here. Later configures are only acknowledged, and the window keeps its size.
void configure(void* data, xdg_surface* surface, std::uint32_t serial) {
    auto* r = static_cast<Recorder*>(data);
    xdg_surface_ack_configure(surface, serial);
    if (!r->configured) {
        r->configured = true;
        wl_surface_attach(r->surface, whiteBuffer(r->shm), 0, 0);
        wl_surface_commit(r->surface);
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2 || argc > 3) return 2;
    Recorder r;
    r.out = std::fopen(argv[1], "a");
    wl_display* display = wl_display_connect(nullptr);
    if (!r.out || !display) return 1;
    static const wl_registry_listener registryListener{&global, &globalRemove};
    wl_registry_add_listener(wl_display_get_registry(display), &registryListener, &r);
    // Waits until the globals have been announced and bound; the check below depends on it.
    wl_display_roundtrip(display);
    if (!r.compositor || !r.shm || !r.wm || !r.seat) return 1;
    static const xdg_wm_base_listener wmListener{&ping};
    xdg_wm_base_add_listener(r.wm, &wmListener, &r);
    static const wl_seat_listener seatListener{&capabilities, &seatName};
    // Added before events are dispatched again, so the capabilities sent in answer to the bind are
    // not lost.
    wl_seat_add_listener(r.seat, &seatListener, &r);
    r.surface = wl_compositor_create_surface(r.compositor);
    xdg_surface* surface = xdg_wm_base_get_xdg_surface(r.wm, r.surface);
    static const xdg_surface_listener surfaceListener{&configure};
    xdg_surface_add_listener(surface, &surfaceListener, &r);
    xdg_toplevel* toplevel = xdg_surface_get_toplevel(surface);
    xdg_toplevel_set_app_id(toplevel, argc == 3 ? argv[2] : "pb-key-recorder");
    xdg_toplevel_set_title(toplevel, "key recorder");
    // This first commit carries no buffer; it asks the compositor for the configure event awaited
    // below.
    wl_surface_commit(r.surface);
    while (!r.configured)
        if (wl_display_dispatch(display) < 0) return 1;
    // Makes sure the compositor has processed the commit with the buffer before "ready" is
    // printed.
    wl_display_roundtrip(display);
    std::cout << "ready" << std::endl;
    // Handles events until the connection fails, which is how the recorder ends when its
    // compositor goes away.
    while (wl_display_dispatch(display) >= 0) {
    }
    return 0;
}
