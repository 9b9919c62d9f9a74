// SPDX-License-Identifier: GPL-3.0-or-later
// The resource tables link against an icon file; the test tools draw no
// icon (their templates are laid out without one), so theirs is empty.
#include <cstddef>

#include "MainIcon.h"

const unsigned char kMainIconData[] = {0};
const std::size_t kMainIconSize = 0;
