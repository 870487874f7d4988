// The RTF body entry point.
#include "engine/BodyText.h"

bool RtfToHtml(std::string_view /*rtf*/, std::string& /*html*/) {
    // There is no RTF reader on this platform; callers fall back to other body forms.
    return false;
}
