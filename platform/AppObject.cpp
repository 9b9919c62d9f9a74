// SPDX-License-Identifier: GPL-3.0-or-later
#include "AppObject.h"

#include "Afx.h"

namespace kovra::platform {
namespace {

// The slot is a function-local static, so it is ready on first use even when an application object
// registers itself during static initialisation.
CWinApp*& TheApp() {
    static CWinApp* app = nullptr;
    return app;
}

}  // namespace

void RegisterApp(CWinApp* app) { TheApp() = app; }

// Clears the slot only when it still holds this object, so unregistering an older object leaves a
// newer registration in place.
void UnregisterApp(CWinApp* app) {
    if (TheApp() == app) TheApp() = nullptr;
}

CWinApp* RegisteredApp() { return TheApp(); }

// The static string keeps the pointer that AfxGetAppName hands out valid for the rest of the
// program.
const std::u16string& DefaultAppName() {
    static const std::u16string name = ExecutableName();
    return name;
}

}  // namespace kovra::platform

using namespace kovra::platform;

CWinApp* AfxGetApp() { return RegisteredApp(); }

const char16_t* AfxGetAppName() {
    if (CWinApp* app = RegisteredApp(); app && app->m_pszAppName) return app->m_pszAppName;
    return DefaultAppName().c_str();
}

CWnd* AfxGetMainWnd() {
    CWinApp* app = RegisteredApp();
    return app ? app->m_pMainWnd : nullptr;
}
