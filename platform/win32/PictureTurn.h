// SPDX-License-Identifier: GPL-3.0-or-later
// A decoded picture stood as it was taken, by EXIF's orientation
// (PictureHeader.h): flipped, turned or both, as Qt's readers stand it on
// Linux. Done here on the grey pixels rather than by WIC's flip-rotator,
// which Wine has for a vertical flip only. No Win32 here.
#pragma once

#include "PictureFile.h"

namespace kovra::platform {

// orientation: 1 to 8; anything else leaves the picture as it is.
void StandAsTaken(GrayPicture& picture, int orientation);

}  // namespace kovra::platform
