// SPDX-License-Identifier: GPL-3.0-or-later
// The program's entry point on Windows: a windowed program (-mwindows,
// wWinMain with -municode) that takes its command line first. The
// arguments come as UTF-16 and are handed on as UTF-8, the program's own
// text, to the step before the window (StartUp.h), as main() does on
// Linux; a run that goes on to the window runs the application object.
#include <cstdlib>
#include <string>
#include <vector>

#include "Application.h"
#include "Console.h"
#include "StartUp.h"
#include "Stream.h"
#include "WinTypes.h"

namespace {

std::string Utf8Of(const wchar_t* wide) {
    // An unpaired surrogate becomes U+FFFD, as the program's own conversions have it.
    const int n = ::WideCharToMultiByte(CP_UTF8, 0, wide, -1, nullptr, 0, nullptr, nullptr);
    if (n <= 1) return {};
    std::string text(static_cast<std::size_t>(n), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, wide, -1, text.data(), n, nullptr, nullptr);
    text.pop_back();  // the terminating NUL
    return text;
}

}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
    kovra::platform::win32::ConnectStandardStreams();
    // The answers' bytes as on Linux: UTF-8 with LF line ends.
    kovra::os::UseBinaryStandardStreams();
    // The C runtime's split of the command line, as wmain would get it.
    const int argc = __argc;
    wchar_t** argv = __wargv;
    std::vector<std::string> arguments;
    arguments.reserve(static_cast<std::size_t>(argc));
    for (int i = 0; i < argc; ++i) arguments.push_back(Utf8Of(argv[i]));
    std::vector<char*> pointers;
    for (std::string& argument : arguments) pointers.push_back(argument.data());
    pointers.push_back(nullptr);
    const int status = kovra::platform::RunPreWindowStep(argc, pointers.data());
    if (status != kovra::platform::kGoOnToWindow) return status;
    return kovra::platform::win32::RunApplication();
}
