// SPDX-License-Identifier: GPL-3.0-or-later
#include "Console.h"

#include <cstdio>
#include <cstdlib>
#include <utility>

#include "WinTypes.h"

namespace kovra::platform::win32 {
namespace {

// The console's output code page from before the switch to UTF-8; zero means there is nothing to
// restore.
UINT g_savedOutputCodePage = 0;

// A handle that is missing, invalid or of unknown type counts as having nowhere to go.
bool HasHandle(DWORD which) {
    HANDLE h = ::GetStdHandle(which);
    return h && h != INVALID_HANDLE_VALUE && ::GetFileType(h) != FILE_TYPE_UNKNOWN;
}

void RestoreAtExit() { RestoreConsoleCodePage(); }

}  // namespace

void RestoreConsoleCodePage() {
    // The exchange clears the saved value first, so a second call, as from the exit handler after
    // an explicit one, does nothing.
    if (g_savedOutputCodePage) ::SetConsoleOutputCP(std::exchange(g_savedOutputCodePage, 0U));
}

void ConnectStandardStreams() {
    const bool in = HasHandle(STD_INPUT_HANDLE);
    const bool out = HasHandle(STD_OUTPUT_HANDLE);
    const bool err = HasHandle(STD_ERROR_HANDLE);
    // When both output streams already go somewhere, no console is attached, even if standard
    // input has none.
    if (out && err) return;
    if (!::AttachConsole(ATTACH_PARENT_PROCESS)) return;
    // Only the streams that had nowhere to go.
    if (!out && std::freopen("CONOUT$", "w", stdout)) std::setvbuf(stdout, nullptr, _IOLBF, 4096);
    // Standard error is unbuffered so each message shows at once; standard output is
    // line-buffered.
    if (!err && std::freopen("CONOUT$", "w", stderr)) std::setvbuf(stderr, nullptr, _IONBF, 0);
    if (!in) std::freopen("CONIN$", "r", stdin);
    g_savedOutputCodePage = ::GetConsoleOutputCP();
    if (g_savedOutputCodePage != CP_UTF8) {
        ::SetConsoleOutputCP(CP_UTF8);
        std::atexit(&RestoreAtExit);
    } else {
        // The console already takes UTF-8: nothing is saved and no exit handler is registered.
        g_savedOutputCodePage = 0;
    }
}

}  // namespace kovra::platform::win32
