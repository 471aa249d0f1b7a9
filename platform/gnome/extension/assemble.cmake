# SPDX-License-Identifier: Apache-2.0
# Wraps the extension's body (shellkeys.js) in the import form of the Shell it is built for:
# GNOME Shell 43-44 load `imports`-style scripts, 45 and later ES modules only.
#   cmake -DFORM=legacy|module -DSOURCE=shellkeys.js -DOUTPUT=extension.js -P assemble.cmake
file(READ ${SOURCE} body)
if(FORM STREQUAL "legacy")
  set(head "const {Gio, GLib, Meta, Shell, Clutter} = imports.gi;\nconst Main = imports.ui.main;\n\n")
  set(tail "\n// eslint-disable-next-line no-unused-vars\nfunction init(extension) {\n    return new ShellKeys(extension.path);\n}\n")
elseif(FORM STREQUAL "module")
  set(head "import Gio from 'gi://Gio';\nimport GLib from 'gi://GLib';\nimport Meta from 'gi://Meta';\nimport Shell from 'gi://Shell';\nimport Clutter from 'gi://Clutter';\nimport * as Main from 'resource:///org/gnome/shell/ui/main.js';\nimport {Extension} from 'resource:///org/gnome/shell/extensions/extension.js';\n\n")
  set(tail "\nexport default class PasteBridgeExtension extends Extension {\n    enable() {\n        this._keys = new ShellKeys(this.path);\n        this._keys.enable();\n    }\n\n    disable() {\n        this._keys.disable();\n        this._keys = null;\n    }\n}\n")
  string(REPLACE "var ShellKeys = class ShellKeys" "const ShellKeys = class ShellKeys" body "${body}")
else()
  message(FATAL_ERROR "FORM must be legacy or module, not '${FORM}'")
endif()
file(WRITE ${OUTPUT} "${head}${body}${tail}")
