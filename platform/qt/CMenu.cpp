// SPDX-License-Identifier: GPL-3.0-or-later
// CMenu: a menu handle's object; the calls are in ../CMenu.cpp.
#include "CMenu.h"

#include <memory>

#include "Handles.h"

CMenu* CMenu::FromHandle(HMENU menu) {
    if (!menu) return nullptr;
    if (!menu->wrapper) menu->wrapper = std::make_unique<CMenu>(menu);
    return menu->wrapper.get();
}
