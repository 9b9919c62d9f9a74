// SPDX-License-Identifier: GPL-3.0-or-later
// A socket as the system names it: a file descriptor.
#pragma once

namespace kovra::os {
using SocketHandle = int;
inline constexpr SocketHandle kNoSocket = -1;
}  // namespace kovra::os
