// SPDX-License-Identifier: GPL-3.0-or-later
// A socket as the system names it: Winsock's SOCKET (UINT_PTR), without
// pulling <winsock2.h> into every caller.
#pragma once

#include <cstdint>

namespace kovra::os {
using SocketHandle = std::uintptr_t;
inline constexpr SocketHandle kNoSocket = ~SocketHandle{0};  // INVALID_SOCKET
}  // namespace kovra::os
