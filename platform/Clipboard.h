// SPDX-License-Identifier: GPL-3.0-or-later
// What the clipboard holds, for a window's paste.
#pragma once

#include <string>

namespace kovra::platform {

// The clipboard's text, or empty.
std::u16string ClipboardText();

// A picture on the clipboard (a screenshot, an image copied from a page)
// as PNG bytes, or empty.
std::string ClipboardPicture();

}  // namespace kovra::platform
