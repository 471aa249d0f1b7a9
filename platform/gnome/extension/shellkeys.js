// SPDX-License-Identifier: Apache-2.0
// The Shell side of paste-bridge's keyboard on GNOME: the body shared by every Shell version.
// The build wraps it in the import form of each version (assemble.cmake); it expects Gio, GLib,
// Meta, Shell, Clutter and Main in scope, and gives ShellKeys with enable() and disable().

// Kept equal to platform/gnome/ShellKeysInterface.h (a unit test compares them).
const BUS_NAME = 'org.paste_bridge.ShellKeys';
const OBJECT_PATH = '/org/paste_bridge/ShellKeys';
const INTERFACE_VERSION = 1;
const INSTALLED_BRIDGE = '/usr/bin/paste-bridge';

const IFACE = `<node><interface name="org.paste_bridge.ShellKeys1">
  <method name="Hello"><arg name="bridge_version" type="u" direction="in"/>
    <arg name="extension_version" type="u" direction="out"/></method>
  <method name="Arm"/>
  <method name="Disarm"/>
  <method name="Take"><arg name="press" type="u" direction="in"/></method>
  <method name="Pass"><arg name="press" type="u" direction="in"/></method>
  <method name="SendPaste"><arg name="pid" type="u" direction="in"/><arg name="sent" type="b" direction="out"/></method>
  <method name="FocusWindow"><arg name="pid" type="u" direction="out"/><arg name="wm_class" type="s" direction="out"/>
    <arg name="client" type="s" direction="out"/><arg name="title" type="s" direction="out"/></method>
  <method name="WatchInput"><arg name="on" type="b" direction="in"/></method>
  <signal name="Pressed"><arg name="press" type="u"/><arg name="time_us" type="x"/><arg name="pid" type="u"/>
    <arg name="wm_class" type="s"/><arg name="client" type="s"/></signal>
  <signal name="Input"><arg name="kind" type="s"/><arg name="time_us" type="x"/></signal>
  <signal name="Holding"><arg name="held" type="b"/></signal>
</interface></node>`;
const ERROR = 'org.paste_bridge.ShellKeys1.Error';

// The Shell dies when a binding goes and keys are sent in one main-loop tick (seen on 43: the key
// met the freed binding). Our own paste therefore never removes the binding: it only stops catching
// it (the Shell then treats the key as unbound). This wait is for a real ungrab (disarm) alone.
const UNGRAB_TO_SEND_MS = 50;
// The sent keys come back through the seat after a while; a grab back before would take them, and a
// binding removed before would be met freed.
const SEND_TO_REGRAB_MS = 200;
// Mutter lets a key be down once on the seat, whatever the device: while the user still holds the V we
// took, our V is dropped. So our keys wait for the user's next input event (their V going up), this long
// at most.
const USER_KEY_UP_MS = 400;
// A press nobody answered passes: a stopped or stuck bridge never eats the user's Ctrl+V.
const UNANSWERED_PRESS_MS = 250;
// A taken press is followed by our paste: the binding stops catching at once, so our paste can go the
// moment it comes. Catching again after this long if no paste comes.
const TAKEN_TO_PASTE_MS = 300;

function note(text) {
    log(`paste-bridge: ${text}`);
}

function decodeBytes(bytes) {
    return new TextDecoder().decode(bytes);
}

// Why a file may not stand for us: it, or a folder above it, can be changed by someone other than root.
function notRootsAlone(path) {
    let file = Gio.File.new_for_path(path);
    while (file) {
        let info;
        try {
            info = file.query_info('unix::uid,unix::mode', Gio.FileQueryInfoFlags.NOFOLLOW_SYMLINKS, null);
        } catch (e) {
            return `${file.get_path()} cannot be read: ${e.message}`;
        }
        if (info.get_attribute_uint32('unix::uid') !== 0)
            return `${file.get_path()} is not root's`;
        // A sticky folder (/tmp) lets nobody move root's entries in it.
        const mode = info.get_attribute_uint32('unix::mode');
        const sticky = (mode & 0o1000) !== 0 && file.get_path() !== path;
        if ((mode & 0o022) && !sticky)
            return `${file.get_path()} is writable by others than root`;
        file = file.get_parent();
    }
    return null;
}

class CallerCheck {
    constructor(extensionDir) {
        this._extensionDir = extensionDir;
        this._checked = new Map();  // unique name -> null (allowed) or why not
    }

    // Executables allowed besides the installed one: listed in a file beside the extension, heeded only
    // when root alone can change it and everything above it (the tests' build, installed by root).
    _allowed() {
        const allowed = [INSTALLED_BRIDGE];
        const list = `${this._extensionDir}/trusted-callers`;
        if (!GLib.file_test(list, GLib.FileTest.EXISTS) || notRootsAlone(list) !== null)
            return allowed;
        try {
            const [, bytes] = GLib.file_get_contents(list);
            for (const line of decodeBytes(bytes).split('\n')) {
                if (line.startsWith('/'))
                    allowed.push(line.trim());
            }
        } catch (e) {
            note(`${list} unread: ${e.message}`);
        }
        return allowed;
    }

    _why(pid, uid) {
        if (uid !== Gio.Credentials.new().get_unix_user())
            return `uid ${uid} is not this session's`;
        let exe;
        try {
            exe = GLib.file_read_link(`/proc/${pid}/exe`);
        } catch (e) {
            return `the executable of pid ${pid} is unknown: ${e.message}`;
        }
        if (!this._allowed().includes(exe))
            return `${exe} is not paste-bridge`;
        const unsafe = notRootsAlone(exe);
        if (unsafe)
            return unsafe;
        // The right program, loaded with someone's code, is not ours.
        try {
            const [, bytes] = GLib.file_get_contents(`/proc/${pid}/environ`);
            for (const entry of decodeBytes(bytes).split('\0')) {
                if (/^LD_(PRELOAD|LIBRARY_PATH|AUDIT)=./.test(entry))
                    return `pid ${pid} runs with ${entry.split('=')[0]}`;
            }
        } catch (e) {
            return `the environment of pid ${pid} is unknown: ${e.message}`;
        }
        return null;
    }

    async check(connection, sender) {
        if (this._checked.has(sender))
            return this._checked.get(sender);
        const ask = (method, type) => new Promise((resolve, reject) => {
            connection.call('org.freedesktop.DBus', '/org/freedesktop/DBus', 'org.freedesktop.DBus', method,
                new GLib.Variant('(s)', [sender]), new GLib.VariantType(type), Gio.DBusCallFlags.NONE, 1000, null,
                (c, result) => {
                    try {
                        resolve(c.call_finish(result).deepUnpack()[0]);
                    } catch (e) {
                        reject(e);
                    }
                });
        });
        let why;
        try {
            why = this._why(await ask('GetConnectionUnixProcessID', '(u)'), await ask('GetConnectionUnixUser', '(u)'));
        } catch (e) {
            why = `the bus does not say who ${sender} is: ${e.message}`;
        }
        this._checked.set(sender, why);
        return why;
    }

    forget(sender) {
        this._checked.delete(sender);
    }
}

var ShellKeys = class ShellKeys {
    constructor(extensionDir) {
        this._callers = new CallerCheck(extensionDir);
    }

    enable() {
        this._owner = null;         // unique name of the bridge that armed us
        this._ownerWatch = 0;
        this._greeted = new Set();  // unique names whose version matches ours
        this._wanted = false;       // the owner wants the shortcut
        this._action = 0;           // the grabbed accelerator, while grabbed
        this._catching = false;     // the grabbed accelerator takes Ctrl+V (else the key goes to the window)
        this._ungrabbedAt = 0;
        this._jobs = [];            // key chords to send, in order
        this._waitingForGrab = [];  // Arm calls answered once Ctrl+V is grabbed
        this._delivered = [];       // SendPaste calls answered once the seat has taken their keys
        this._timer = 0;
        this._ownKeysWatch = 0;
        this._holdTimer = 0;
        this._press = 0;
        this._userKeyWatch = 0;     // waits for the input event after a taken press: the user's V going up
        this._userKeyTimer = 0;
        this._sentAt = 0;
        this._pending = new Map();  // press -> its time-out
        this._watching = false;
        this._focusSignal = 0;
        this._stageSignal = 0;
        // The first keys of a new device are lost (seen on 43): made now, long before it is needed.
        // Shell 43 has Clutter's default backend; later Shells reach it through the stage's context.
        const backend = global.stage.context?.get_backend?.() ?? Clutter.get_default_backend();
        const seat = backend.get_default_seat();
        this._device = seat.create_virtual_device(Clutter.InputDeviceType.KEYBOARD_DEVICE);
        this._acceleratorSignal = global.display.connect('accelerator-activated',
            (display, action) => this._guard('press', () => this._onAccelerator(action)));
        this._dbus = Gio.DBusExportedObject.wrapJSObject(IFACE, this);
        this._dbus.export(Gio.DBus.session, OBJECT_PATH);
        this._name = Gio.bus_own_name_on_connection(Gio.DBus.session, BUS_NAME, Gio.BusNameOwnerFlags.NONE,
            null, () => note(`${BUS_NAME} lost`));
        note(`enabled, interface version ${INTERFACE_VERSION}`);
    }

    disable() {
        this._releaseOwner();
        if (this._timer)
            GLib.source_remove(this._timer);
        this._timer = 0;
        this._stopWatchingOwnKeys();
        this._stopHolding();
        this._userKeyUp();
        // Keys still to be sent are dropped: sending now would follow the ungrab in the same tick.
        this._jobs = [];
        if (this._action)
            this._ungrab();
        this._waitingForGrab.forEach(w => w.resolve(null));
        this._waitingForGrab = [];
        this._flushDelivered(false);
        global.display.disconnect(this._acceleratorSignal);
        Gio.bus_unown_name(this._name);
        this._dbus.unexport();
        this._dbus = null;
        this._device = null;
        note('disabled');
    }

    // Nothing thrown from here reaches the Shell.
    _guard(what, fn) {
        try {
            return fn();
        } catch (e) {
            logError(e, `paste-bridge: ${what}`);
            return undefined;
        }
    }

    _emit(name, signature, values) {
        if (!this._owner || !this._dbus)
            return;
        // To our bridge alone: which window has focus is nobody else's business.
        this._guard(`signal ${name}`, () => Gio.DBus.session.emit_signal(this._owner, OBJECT_PATH,
            'org.paste_bridge.ShellKeys1', name, new GLib.Variant(signature, values)));
    }

    _focus() {
        const w = global.display.focus_window;
        if (!w)
            return [0, '', '', ''];
        const client = w.get_client_type() === Meta.WindowClientType.WAYLAND ? 'wayland' : 'x11';
        return [Math.max(w.get_pid(), 0), w.get_wm_class() ?? '', client, w.get_title() ?? ''];
    }

    // The binding: grabbed only while wanted and no chord of ours is on its way.
    _pump() {
        if (this._timer)
            return;
        const now = GLib.get_monotonic_time() / 1000;
        if (this._jobs.length > 0) {
            this._setCatching(false);
            if (this._userKeyWatch)
                return;  // _userKeyUp pumps
            const wait = this._ungrabbedAt + UNGRAB_TO_SEND_MS - now;
            if (wait > 0) {
                this._later(Math.ceil(wait));
                return;
            }
            const sent = this._guard('send', this._jobs.shift()) ?? 0;
            if (sent > 0)
                this._sentAt = now;
            this._stopHolding();
            if (this._jobs.length === 0 && sent > 0)
                this._afterOwnKeys(sent);
            else
                this._later(0);
            return;
        }
        if (this._wanted && !this._action) {
            this._grab();
        } else if (!this._wanted && this._action) {
            // Our keys may still be on their way: they must not meet the binding freed.
            const wait = this._sentAt + SEND_TO_REGRAB_MS - now;
            if (wait > 0) {
                this._setCatching(false);
                this._later(Math.ceil(wait));
                return;
            }
            this._ungrab();
        }
        if (this._wanted && this._action && !this._holdTimer)
            this._setCatching(true);
        if (this._action || !this._wanted) {
            // Held already, or let go meanwhile (Disarm, the bridge gone): nobody waits any longer.
            const waiting = this._waitingForGrab;
            this._waitingForGrab = [];
            waiting.forEach(w => w.resolve(null));
        }
    }

    // The binding comes back once the seat has taken our keys (each one resets the idle time), so that
    // the user's next Ctrl+V is ours to see again as soon as can be; at the latest after SEND_TO_REGRAB_MS.
    _afterOwnKeys(count) {
        const monitor = global.backend.get_core_idle_monitor();
        this._timer = GLib.timeout_add(GLib.PRIORITY_DEFAULT, SEND_TO_REGRAB_MS, () => {
            this._timer = 0;
            this._stopWatchingOwnKeys();
            this._flushDelivered(true);
            this._guard('pump', () => this._pump());
            return GLib.SOURCE_REMOVE;
        });
        const seen = () => {
            this._ownKeysWatch = 0;
            if (--count > 0) {
                this._ownKeysWatch = monitor.add_user_active_watch(() => this._guard('own keys', seen));
                return;
            }
            if (this._timer)
                GLib.source_remove(this._timer);
            this._timer = 0;
            this._flushDelivered(true);
            this._later(0);
        };
        this._ownKeysWatch = monitor.add_user_active_watch(() => this._guard('own keys', seen));
    }

    // The binding stops catching a while for the paste that follows a taken press.
    _holdForPaste() {
        this._stopHolding();
        this._setCatching(false);
        this._holdTimer = GLib.timeout_add(GLib.PRIORITY_DEFAULT, TAKEN_TO_PASTE_MS, () => {
            this._holdTimer = 0;
            this._guard('pump', () => this._pump());
            return GLib.SOURCE_REMOVE;
        });
    }

    _stopHolding() {
        if (this._holdTimer)
            GLib.source_remove(this._holdTimer);
        this._holdTimer = 0;
    }

    // The press just taken is still down on the seat until the user's next input event.
    _watchUserKeyUp() {
        this._userKeyUp();
        const monitor = global.backend.get_core_idle_monitor();
        const up = () => this._guard('user key up', () => {
            this._userKeyUp();
            this._pump();
        });
        this._userKeyWatch = monitor.add_user_active_watch(up);
        this._userKeyTimer = GLib.timeout_add(GLib.PRIORITY_DEFAULT, USER_KEY_UP_MS, () => {
            this._userKeyTimer = 0;
            up();
            return GLib.SOURCE_REMOVE;
        });
    }

    _userKeyUp() {
        if (this._userKeyWatch)
            global.backend.get_core_idle_monitor().remove_watch(this._userKeyWatch);
        this._userKeyWatch = 0;
        if (this._userKeyTimer)
            GLib.source_remove(this._userKeyTimer);
        this._userKeyTimer = 0;
    }

    _stopWatchingOwnKeys() {
        if (this._ownKeysWatch)
            global.backend.get_core_idle_monitor().remove_watch(this._ownKeysWatch);
        this._ownKeysWatch = 0;
    }

    _later(ms) {
        this._timer = GLib.timeout_add(GLib.PRIORITY_DEFAULT, ms, () => {
            this._timer = 0;
            this._guard('pump', () => this._pump());
            return GLib.SOURCE_REMOVE;
        });
    }

    _grab() {
        const action = global.display.grab_accelerator('<Control>v', Meta.KeyBindingFlags.IGNORE_AUTOREPEAT);
        const waiting = this._waitingForGrab;
        this._waitingForGrab = [];
        if (action === Meta.KeyBindingAction.NONE) {
            note('Ctrl+V is grabbed by someone else');
            this._wanted = false;
            const taken = Object.assign(new Error('another program holds Ctrl+V'), {dbusError: 'Taken'});
            waiting.forEach(w => w.reject(taken));
            return;
        }
        this._action = action;
        this._catching = false;
        Main.wm.allowKeybinding(Meta.external_binding_name_for_action(action), Shell.ActionMode.NONE);
        if (!this._holdTimer)
            this._setCatching(true);
        waiting.forEach(w => w.resolve(null));
    }

    // The Shell filters a binding outside its action modes and the key then reaches the window as if
    // unbound. Only in the normal mode: on the lock screen and in the Shell's own search Ctrl+V stays
    // the Shell's.
    _setCatching(on) {
        if (!this._action || this._catching === on)
            return;
        this._catching = on;
        Main.wm.allowKeybinding(Meta.external_binding_name_for_action(this._action),
            on ? Shell.ActionMode.NORMAL : Shell.ActionMode.NONE);
        this._emit('Holding', '(b)', [on]);
    }

    _ungrab() {
        this._setCatching(false);
        const action = this._action;
        this._action = 0;
        this._ungrabbedAt = GLib.get_monotonic_time() / 1000;
        global.display.ungrab_accelerator(action);
    }

    // Ctrl+V from our own keyboard, always whole: Mutter drops our Control's press and release while the
    // user holds theirs, and a Control the user lets go meanwhile stays down for our V. Returns how many
    // of our keys surely reach the seat (Control's may not): once they have, so has our V's press.
    _chord() {
        let t = GLib.get_monotonic_time();
        const key = (keyval, state) => this._device.notify_keyval(t++, keyval, state);
        key(Clutter.KEY_Control_L, Clutter.KeyState.PRESSED);
        key(Clutter.KEY_v, Clutter.KeyState.PRESSED);
        key(Clutter.KEY_v, Clutter.KeyState.RELEASED);
        key(Clutter.KEY_Control_L, Clutter.KeyState.RELEASED);
        return 2;
    }

    _onAccelerator(action) {
        if (action !== this._action || !this._catching || !this._owner)
            return;
        const press = ++this._press;
        const time = GLib.get_monotonic_time();
        const [pid, wmClass, client] = this._focus();
        const timeout = GLib.timeout_add(GLib.PRIORITY_DEFAULT, UNANSWERED_PRESS_MS, () => {
            this._guard('unanswered press', () => {
                if (this._pending.delete(press)) {
                    note(`press ${press} unanswered: it passes`);
                    this._pass();
                }
            });
            return GLib.SOURCE_REMOVE;
        });
        this._pending.set(press, timeout);
        this._watchUserKeyUp();
        this._emit('Pressed', '(uxuss)', [press, time, pid, wmClass, client]);
    }

    _answer(press) {
        const timeout = this._pending.get(press);
        if (timeout === undefined)
            return false;
        GLib.source_remove(timeout);
        this._pending.delete(press);
        return true;
    }

    // `pid`: only while that process has the focus window, looked at again when the keys go.
    // `delivered(sent)`, if given, hears once the seat has taken the keys (or that none were sent).
    _pass(pid = null, delivered = null) {
        this._jobs.push(() => {
            if (pid === null || this._focus()[0] === pid) {
                if (delivered)
                    this._delivered.push(delivered);
                return this._chord();
            }
            note(`focus left pid ${pid}: nothing sent`);
            delivered?.(false);
            return 0;
        });
        this._pump();
    }

    _flushDelivered(sent) {
        const waiting = this._delivered;
        this._delivered = [];
        waiting.forEach(d => this._guard('delivered', () => d(sent)));
    }

    _watchInput(on) {
        if (on === this._watching)
            return;
        this._watching = on;
        // What a Shell can see of the user's input: focus moving, and presses that reach its own
        // stage (its panels, the overview). Keys and clicks a native window takes go past the Shell
        // unseen; the idle monitor sees them but cannot tell a press from a release or a pointer move.
        if (on) {
            this._focusSignal = global.display.connect('notify::focus-window', () =>
                this._emit('Input', '(sx)', ['focus', GLib.get_monotonic_time()]));
            this._stageSignal = global.stage.connect('captured-event', (actor, event) => {
                this._guard('stage event', () => {
                    const type = event.type();
                    if (type === Clutter.EventType.KEY_PRESS || type === Clutter.EventType.BUTTON_PRESS) {
                        this._emit('Input', '(sx)', [type === Clutter.EventType.KEY_PRESS ? 'key' : 'button',
                            GLib.get_monotonic_time()]);
                    }
                });
                return Clutter.EVENT_PROPAGATE;
            });
        } else {
            if (this._focusSignal)
                global.display.disconnect(this._focusSignal);
            this._focusSignal = 0;
            if (this._stageSignal)
                global.stage.disconnect(this._stageSignal);
            this._stageSignal = 0;
        }
    }

    _takeOwner(sender) {
        if (this._owner === sender)
            return;
        this._owner = sender;
        // The keyboard is never left captured: the binding goes with the bridge's connection.
        this._ownerWatch = Gio.bus_watch_name_on_connection(Gio.DBus.session, sender, Gio.BusNameWatcherFlags.NONE,
            null, () => this._guard('owner gone', () => {
                note(`${sender} left: Ctrl+V is let go`);
                this._callers.forget(sender);
                this._greeted.delete(sender);
                this._releaseOwner();
            }));
    }

    _releaseOwner() {
        if (this._ownerWatch)
            Gio.bus_unwatch_name(this._ownerWatch);
        this._ownerWatch = 0;
        this._owner = null;
        this._wanted = false;
        this._watchInput(false);
        // Presses waiting on a bridge that is gone are the user's: they pass.
        for (const [press, timeout] of this._pending) {
            GLib.source_remove(timeout);
            this._pending.delete(press);
            this._pass();
        }
        this._pump();
    }

    // Every method: the caller is checked first; errors are answered, never thrown into the Shell.
    _serve(name, params, invocation, body) {
        const sender = invocation.get_sender();
        this._callers.check(invocation.get_connection(), sender).then(why => {
            if (why !== null) {
                note(`${name} from ${sender} refused: ${why}`);
                invocation.return_dbus_error(`${ERROR}.AccessDenied`, `only paste-bridge may use this: ${why}`);
                return;
            }
            if (name !== 'Hello' && !this._greeted.has(sender)) {
                invocation.return_dbus_error(`${ERROR}.NotGreeted`, 'call Hello with the interface version first');
                return;
            }
            if (!['Hello', 'Arm', 'FocusWindow'].includes(name) && this._owner !== sender) {
                invocation.return_dbus_error(`${ERROR}.NotArmed`, 'Arm first');
                return;
            }
            return Promise.resolve().then(() => body(sender, params)).then(
                reply => invocation.return_value(reply ?? null),
                e => {
                    if (!e.dbusError)
                        throw e;
                    invocation.return_dbus_error(`${ERROR}.${e.dbusError}`, e.message);
                });
        }).catch(e => {
            logError(e, `paste-bridge: ${name}`);
            try {
                invocation.return_dbus_error(`${ERROR}.Failed`, String(e));
            } catch (e2) {
                logError(e2, 'paste-bridge: answering');
            }
        });
    }

    HelloAsync(params, invocation) {
        this._serve('Hello', params, invocation, (sender, [version]) => {
            if (version !== INTERFACE_VERSION) {
                throw Object.assign(new Error(`paste-bridge speaks version ${version}, this extension ${
                    INTERFACE_VERSION}: install the extension of the same package`), {dbusError: 'Outdated'});
            }
            this._greeted.add(sender);
            return new GLib.Variant('(u)', [INTERFACE_VERSION]);
        });
    }

    ArmAsync(params, invocation) {
        const sender = invocation.get_sender();
        if (this._owner && this._owner !== sender) {
            this._guard('refuse', () => invocation.return_dbus_error(`${ERROR}.Taken`,
                'another paste-bridge holds Ctrl+V'));
            return;
        }
        this._serve('Arm', params, invocation, () => {
            this._takeOwner(sender);
            this._wanted = true;
            // Answered once Ctrl+V is ours: a chord of ours still on its way may hold the grab back a while.
            const grabbed = new Promise((resolve, reject) => this._waitingForGrab.push({resolve, reject}));
            this._pump();
            return grabbed;
        });
    }

    DisarmAsync(params, invocation) {
        this._serve('Disarm', params, invocation, () => {
            this._wanted = false;
            this._pump();
        });
    }

    TakeAsync(params, invocation) {
        this._serve('Take', params, invocation, (sender, [press]) => {
            if (this._answer(press))
                this._holdForPaste();
        });
    }

    PassAsync(params, invocation) {
        this._serve('Pass', params, invocation, (sender, [press]) => {
            if (this._answer(press))
                this._pass();
        });
    }

    SendPasteAsync(params, invocation) {
        this._serve('SendPaste', params, invocation, (sender, [pid]) => {
            // Only into the window of the process the paste is for; answered once the seat has taken the
            // keys, so that the bridge's pause before the next stage starts when the window got them.
            if (this._focus()[0] !== pid || pid === 0)
                return new GLib.Variant('(b)', [false]);
            return new Promise(resolve => this._pass(pid, sent => resolve(new GLib.Variant('(b)', [sent]))));
        });
    }

    FocusWindowAsync(params, invocation) {
        this._serve('FocusWindow', params, invocation, () => new GLib.Variant('(usss)', this._focus()));
    }

    WatchInputAsync(params, invocation) {
        this._serve('WatchInput', params, invocation, (sender, [on]) => this._watchInput(on));
    }
};
