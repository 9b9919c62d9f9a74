// SPDX-License-Identifier: GPL-3.0-or-later
// CMenu over the system's menus: the object of a menu handle; the calls
// are in ../CMenu.cpp.
#include "CMenu.h"

#include <memory>
#include <unordered_map>

CMenu* CMenu::FromHandle(HMENU menu) {
    if (!menu || !::IsMenu(menu)) return nullptr;
    // The program's menus are few (the system menus of its dialogs): a
    // wrapper is kept for each one for the rest of the run, as the menu
    // handle of a window's system menu is.
    static std::unordered_map<HMENU, std::unique_ptr<CMenu>> wrappers;
    auto& wrapper = wrappers[menu];
    if (!wrapper) wrapper = std::make_unique<CMenu>(menu);
    return wrapper.get();
}
