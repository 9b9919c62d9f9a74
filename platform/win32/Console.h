// SPDX-License-Identifier: GPL-3.0-or-later
// Where a windowed program's standard streams go. Handles it was given
// (pipes, files, a console it inherited) are kept as they are; a stream
// that has none, as when the program is started from a console window
// without redirection, is sent to the console of the process that started
// it, if any, so that --help and lookups from a prompt show their output.
// While the program writes to that console, the console takes UTF-8; its
// code page is restored when the program ends.
#pragma once

namespace kovra::platform::win32 {

void ConnectStandardStreams();
// Gives the console its code page back now (also done at exit), for a
// process about to end without its exit-time handlers.
void RestoreConsoleCodePage();

}  // namespace kovra::platform::win32
