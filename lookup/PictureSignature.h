// SPDX-License-Identifier: GPL-3.0-or-later
// A picture known by its first bytes, without decoding it: the signatures
// of PNG, JPEG, GIF, BMP and TIFF. For a build that has no image readers to
// ask; a text file (a batch's list) never starts like one of these.
#pragma once

#include <string_view>

namespace kovra {

bool HasPictureSignature(std::string_view bytes);

}  // namespace kovra
