// SPDX-License-Identifier: GPL-3.0-or-later
// A dialog template of the program's resource tables (Resources.h) as the
// bytes DialogBoxIndirectParamW and CreateDialogIndirectParamW take: an
// extended template (DLGTEMPLATEEX) with its items, DWORD-aligned. For the
// Windows test tools, which show or measure the program's own templates.
#pragma once

#include <windows.h>

#include <vector>

#include "Resources.h"

namespace kovra::wintest {

enum class WithItems { Yes, No };

// The template, WS_VISIBLE as the table has it, or cleared when hidden;
// without its controls when WithItems::No (the dialog's font and size
// alone, for its dialog units).
std::vector<WORD> DialogBytes(const DialogTemplate& dialog, WithItems items = WithItems::Yes,
                              bool hidden = false);

// The template as the pointer the dialog calls take.
inline LPCDLGTEMPLATEW AsTemplate(const std::vector<WORD>& bytes) {
    return reinterpret_cast<LPCDLGTEMPLATEW>(bytes.data());
}

}  // namespace kovra::wintest
