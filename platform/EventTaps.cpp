// SPDX-License-Identifier: Apache-2.0
#include "platform/EventTaps.h"

namespace pb {

// Gives access to an event's fields by identifier, with each value carried as a 64-bit integer and
// the key cast to and from Key. An identifier outside the enumeration reads as 0 and is ignored
// when set.
std::int64_t InputEvent::integerField(EventField field) const {
    switch (field) {
        case EventField::keyboardAutorepeat: return autorepeat;
        case EventField::keyboardKeycode: return static_cast<std::int64_t>(key);
        case EventField::sourceUserData: return userData;
    }
    return 0;
}

void InputEvent::setIntegerField(EventField field, std::int64_t value) {
    switch (field) {
        case EventField::keyboardAutorepeat: autorepeat = value; return;
        case EventField::keyboardKeycode: key = static_cast<Key>(value); return;
        case EventField::sourceUserData: userData = value; return;
    }
}

}  // namespace pb
