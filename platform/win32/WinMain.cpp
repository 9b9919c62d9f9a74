// SPDX-License-Identifier: GPL-3.0-or-later
// The program's entry point on Windows (mingw's -municode): the arguments
// come as UTF-16 and are handed on as UTF-8, the program's own text, to the
// step before the window (StartUp.h), as main() does on Linux. The window
// is not in this build yet: a run that would go on to it says so instead.
#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

#include "StartUp.h"
#include "Stream.h"

namespace {

// The usage status the command line gives, for a window that cannot run.
constexpr int kExitNoWindow = 2;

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

int wmain(int argc, wchar_t** argv) {
    // The answers' bytes as on Linux: UTF-8 with LF line ends.
    kovra::os::UseBinaryStandardStreams();
    std::vector<std::string> arguments;
    arguments.reserve(static_cast<std::size_t>(argc));
    for (int i = 0; i < argc; ++i) arguments.push_back(Utf8Of(argv[i]));
    std::vector<char*> pointers;
    for (std::string& argument : arguments) pointers.push_back(argument.data());
    pointers.push_back(nullptr);
    const int status = kovra::platform::RunPreWindowStep(argc, pointers.data());
    if (status != kovra::platform::kGoOnToWindow) return status;
    std::fputs(
        "kovra: the window is not in this build yet; --query, --batch, --history and --scan "
        "work without it (kovra --help)\n",
        stderr);
    return kExitNoWindow;
}
