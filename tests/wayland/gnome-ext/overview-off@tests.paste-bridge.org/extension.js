// SPDX-License-Identifier: Apache-2.0
// Test session only: GNOME Shell 43 starts in the overview, where no window has the keyboard;
// a user's session would be at the desktop by the time they paste.
const Main = imports.ui.main;

// eslint-disable-next-line no-unused-vars
function init() {
    return {
        enable() {
            if (Main.layoutManager._startingUp)
                this._id = Main.layoutManager.connect('startup-complete', () => Main.overview.hide());
            else
                Main.overview.hide();
        },
        disable() {
            if (this._id)
                Main.layoutManager.disconnect(this._id);
            this._id = 0;
        },
    };
}
