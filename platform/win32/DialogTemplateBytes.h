// SPDX-License-Identifier: GPL-3.0-or-later
// A dialog of the resource script as the bytes of an extended dialog
// template (DLGTEMPLATEEX and its DLGITEMTEMPLATEEX items), which
// DialogBoxIndirectParamW and CreateDialogIndirectParamW take. A pure
// function of the table: it touches no window and builds on Linux too.
#pragma once

#include <vector>

#include "Resources.h"

namespace kovra::platform::win32 {

// The template, in 16-bit units so that it starts aligned as the dialog
// manager needs (items start on 32-bit boundaries from there). The font
// block is written when the table names a typeface (DS_SETFONT is then
// set); an SS_ICON static's text is its icon's resource id.
std::vector<WORD> DialogTemplateBytes(const DialogTemplate& dialog);

}  // namespace kovra::platform::win32
