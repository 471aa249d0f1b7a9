// SPDX-License-Identifier: Apache-2.0
// Test session only, for GNOME Shell 45 and later (ES modules): the Shell starts in the overview,
// where no window has the keyboard; a user's session would be at the desktop by the time they paste.
import * as Main from 'resource:///org/gnome/shell/ui/main.js';
import {Extension} from 'resource:///org/gnome/shell/extensions/extension.js';

export default class OverviewOff extends Extension {
    enable() {
        if (Main.layoutManager._startingUp)
            this._id = Main.layoutManager.connect('startup-complete', () => Main.overview.hide());
        else
            Main.overview.hide();
    }

    disable() {
        if (this._id)
            Main.layoutManager.disconnect(this._id);
        this._id = 0;
    }
}
