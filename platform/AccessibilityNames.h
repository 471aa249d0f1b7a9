// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <array>
#include <string_view>

// Every attribute and role name the logic reads or writes: the checklist an
// accessibility backend translates into its own facility's terms. The
// spellings are the logic's own and never reach a native call.
namespace pb::ax {

namespace attribute {
// Of an application:
inline constexpr std::string_view focusedWindow = "AXFocusedWindow";         // the window with keyboard focus
inline constexpr std::string_view mainWindow = "AXMainWindow";               // the window in front, focused or not
inline constexpr std::string_view focusedElement = "AXFocusedUIElement";     // the element with keyboard focus
inline constexpr std::string_view enhancedUserInterface = "AXEnhancedUserInterface";  // write true: expose the full tree
// Of any element:
inline constexpr std::string_view role = "AXRole";                           // one of the `role` names below (text)
inline constexpr std::string_view parent = "AXParent";                       // the containing element
inline constexpr std::string_view children = "AXChildren";                   // the contained elements, in order
inline constexpr std::string_view domIdentifier = "AXDOMIdentifier";         // a web element's HTML id
inline constexpr std::string_view domClassList = "AXDOMClassList";           // a web element's classes (text list)
inline constexpr std::string_view identifier = "AXIdentifier";               // the developer's accessibility id
inline constexpr std::string_view description = "AXDescription";             // the accessible description / label
inline constexpr std::string_view title = "AXTitle";                         // the accessible name
inline constexpr std::string_view help = "AXHelp";                           // tooltip-like help text
inline constexpr std::string_view placeholder = "AXPlaceholderValue";        // an empty field's placeholder
inline constexpr std::string_view enabled = "AXEnabled";                     // false when the control is disabled
inline constexpr std::string_view focused = "AXFocused";                     // has focus; writing true moves focus there
inline constexpr std::string_view url = "AXURL";                             // a web area's page address
}  // namespace attribute

namespace role {
inline constexpr std::string_view window = "AXWindow";          // a top-level window
inline constexpr std::string_view webArea = "AXWebArea";        // the root of a web page
inline constexpr std::string_view textArea = "AXTextArea";      // multi-line text entry
inline constexpr std::string_view textField = "AXTextField";    // single-line text entry (never a password)
inline constexpr std::string_view group = "AXGroup";            // a container (also editable web regions)
inline constexpr std::string_view staticText = "AXStaticText";  // text that cannot be edited
inline constexpr std::string_view image = "AXImage";
inline constexpr std::string_view button = "AXButton";
inline constexpr std::string_view link = "AXLink";
inline constexpr std::string_view checkBox = "AXCheckBox";
inline constexpr std::string_view menuItem = "AXMenuItem";

// The roles a composer may have.
inline constexpr std::array<std::string_view, 3> textEntry{textArea, textField, group};
// Roles whose children are never composers; some (menus) are large.
inline constexpr std::array<std::string_view, 6> leaf{staticText, image, button, link, checkBox, menuItem};
}  // namespace role

}  // namespace pb::ax
