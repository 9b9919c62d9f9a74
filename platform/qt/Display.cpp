// SPDX-License-Identifier: GPL-3.0-or-later
#include "Display.h"

#include <QString>
#include <QtGlobal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

namespace kovra::platform {

namespace {

// Ends both messages: no display found, and connection failed.
constexpr char kWithoutDisplay[] =
    "; the window needs one. --query and --batch work without a display.";

// Unset and empty both give "".
std::string Variable(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

// Qt's desktop platforms, which need a display server.
bool IsDesktopPlatform(std::string_view name) {
    // Any name beginning "wayland" counts too, such as a variant with a suffix.
    return name == "xcb" || name.starts_with("wayland");
}

// The handler that was installed before the guard, which gets every other message. The flag is set
// by Qt's connection error and read when the fatal message follows it.
QtMessageHandler g_previous = nullptr;
bool g_connectFailed = false;

void OnQtMessage(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    // The prefix compare also matches sub-categories such as "qt.qpa.xcb".
    const bool qpa = context.category && std::strncmp(context.category, "qt.qpa", 6) == 0;
    if (qpa && (message.contains(QLatin1String("connect to display")) ||
                message.contains(QLatin1String("wl_display")))) {
        // Said below, in the program's words, if nothing else serves.
        g_connectFailed = true;
        return;
    }
    if (type == QtFatalMsg && g_connectFailed) {
        const std::string display = Variable("DISPLAY");
        const std::string wayland = Variable("WAYLAND_DISPLAY");
        std::string named;
        if (!display.empty()) named = "DISPLAY=" + display;
        if (!wayland.empty())
            named += std::string(named.empty() ? "" : ", ") + "WAYLAND_DISPLAY=" + wayland;
        const std::string line = "kovra: could not connect to the display" +
                                 (named.empty() ? std::string() : " (" + named + ")") +
                                 kWithoutDisplay;
        std::fprintf(stderr, "%s\n", line.c_str());
        // Streams are flushed first because _Exit runs none of exit's cleanup.
        std::fflush(nullptr);
        std::_Exit(kExitNoDisplay);
    }
    g_previous(type, context, message);
}

}  // namespace

// Empty when a display variable is set or when any named platform needs no display server, such as
// "offscreen". "wayland;xcb" or an unset QT_QPA_PLATFORM gives the message; an entry with an empty
// name is skipped.
std::string MissingDisplay() {
    if (!Variable("DISPLAY").empty() || !Variable("WAYLAND_DISPLAY").empty()) return {};
    // A list such as "wayland;xcb" is tried in order; options follow a colon.
    const std::string platforms = Variable("QT_QPA_PLATFORM");
    std::string_view rest = platforms;
    while (!rest.empty()) {
        const std::size_t end = rest.find(';');
        const std::string_view entry = rest.substr(0, end);
        const std::string_view name = entry.substr(0, entry.find(':'));
        if (!name.empty() && !IsDesktopPlatform(name)) return {};
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    }
    return std::string("kovra: no display found (neither DISPLAY nor WAYLAND_DISPLAY is set)") +
           kWithoutDisplay;
}

DisplayFailureGuard::DisplayFailureGuard() {
    // Cleared so a failure seen under an earlier guard is not reported again.
    g_connectFailed = false;
    g_previous = qInstallMessageHandler(OnQtMessage);
}

DisplayFailureGuard::~DisplayFailureGuard() {
    qInstallMessageHandler(g_previous);
    // Cleared after restoring, so no stale handler is kept.
    g_previous = nullptr;
}

}  // namespace kovra::platform
