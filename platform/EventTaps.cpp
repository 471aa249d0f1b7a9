#include "platform/EventTaps.h"

namespace pb {

std::int64_t InputEvent::integerField(EventField field) const {
    switch (field) {
        case EventField::keyboardAutorepeat: return autorepeat;
        case EventField::keyboardKeycode: return keycode;
        case EventField::sourceUserData: return userData;
    }
    return 0;
}

void InputEvent::setIntegerField(EventField field, std::int64_t value) {
    switch (field) {
        case EventField::keyboardAutorepeat: autorepeat = value; return;
        case EventField::keyboardKeycode: keycode = value; return;
        case EventField::sourceUserData: userData = value; return;
    }
}

}  // namespace pb
