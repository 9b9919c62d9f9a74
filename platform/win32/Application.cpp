// SPDX-License-Identifier: GPL-3.0-or-later
// The application object, its name and its module.
#include "Application.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "Afx.h"
#include "Console.h"
#include "Workers.h"

namespace kovra::platform::win32 {
namespace {

// How long the end of the application waits for running workers.
constexpr int kExitWaitMs = 500;

bool g_dialogCreated = false;
bool g_dialogFailed = false;

std::string Utf8Of(const std::u16string& text) {
    const auto* wide = AsWcstr(text.c_str());
    const int n = ::WideCharToMultiByte(CP_UTF8, 0, wide, static_cast<int>(text.size()), nullptr, 0,
                                        nullptr, nullptr);
    std::string out(static_cast<std::size_t>(n > 0 ? n : 0), '\0');
    if (n > 0) {
        ::WideCharToMultiByte(CP_UTF8, 0, wide, static_cast<int>(text.size()), out.data(), n,
                              nullptr, nullptr);
    }
    return out;
}

}  // namespace

void NoteDialogCreated() { g_dialogCreated = true; }

void ReportDialogFailure(unsigned long error) {
    g_dialogFailed = true;
    std::fprintf(stderr, "%s: a dialog could not be opened (system error %lu)\n",
                 Utf8Of(AfxGetAppName()).c_str(), error);
    std::fflush(stderr);
}

int RunApplication() {
    CWinApp* app = RegisteredApp();
    if (!app) return -1;
    app->m_hInstance = AfxGetInstanceHandle();
    if (!app->m_pszAppName) app->m_pszAppName = DefaultAppName().c_str();
    int code = app->InitInstance() ? app->Run() : app->ExitInstance();
    if (code == 0 && g_dialogFailed && !g_dialogCreated) code = kExitNoWindow;
    // Workers whose work was abandoned end at once; one still blocked (e.g.
    // in a connect that cannot be cut) must not keep the process, nor run
    // into exit-time destructors: the process then ends without them.
    if (!WaitForThreads(kExitWaitMs)) {
        std::fflush(nullptr);
        RestoreConsoleCodePage();
        std::_Exit(code);
    }
    return code;
}

}  // namespace kovra::platform::win32

using namespace kovra::platform::win32;

std::u16string kovra::platform::ExecutableName() {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n = ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (n == 0) return u"kovra";
        if (n < path.size()) {
            path.resize(n);
            break;
        }
        path.resize(path.size() * 2);
    }
    const std::wstring stem = std::filesystem::path(path).stem().wstring();
    return std::u16string(stem.begin(), stem.end());
}

HINSTANCE AfxGetInstanceHandle() { return ::GetModuleHandleW(nullptr); }

HINSTANCE AfxGetResourceHandle() { return ::GetModuleHandleW(nullptr); }
