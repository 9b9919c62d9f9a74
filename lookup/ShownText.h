// SPDX-License-Identifier: GPL-3.0-or-later
// Text from elsewhere (the service above all) made fit to be shown: on a
// terminal, in a message, in a record of the command line's output.
#pragma once

#include <string>
#include <string_view>

namespace kovra {

// Text as a terminal may show it: the control characters other than line
// feed and tab (C0, DEL and C1), with which text could retitle or clear the
// terminal or hide what came before, each as \x and the two hex digits of
// its code (ESC as \x1b, NUL as \x00); bytes that are not UTF-8 as U+FFFD.
std::string Visible(std::string_view text);

// An answer as it is written: valid UTF-8 with LF line ends (the service
// ends lines with CR LF, and a lone CR ends one too), without line ends at
// its end.
std::string Normalized(const std::string& answer);

}  // namespace kovra
