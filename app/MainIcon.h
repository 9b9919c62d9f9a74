// SPDX-License-Identifier: GPL-3.0-or-later
// The icon file of IDI_MAIN_ICON, made at build time from the SVG source
// (packaging/icons) by icon/EmbedIcon.cpp.
#pragma once

#include <cstddef>

extern const unsigned char kMainIconData[];
extern const std::size_t kMainIconSize;
