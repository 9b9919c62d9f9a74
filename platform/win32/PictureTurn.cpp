// SPDX-License-Identifier: GPL-3.0-or-later
#include "PictureTurn.h"

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace kovra::platform {

void StandAsTaken(GrayPicture& picture, int orientation) {
    if (orientation < 2 || orientation > 8) return;
    const int w = picture.width;
    const int h = picture.height;
    // From 5 on, the stored rows are the columns of the picture as taken.
    const bool swapped = orientation >= 5;
    const int width = swapped ? h : w;
    const int height = swapped ? w : h;
    std::vector<std::uint8_t> stood(picture.pixels.size());
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            // Where the pixel at (x, y) of the picture as taken is stored.
            int fromX = x;
            int fromY = y;
            switch (orientation) {
                case 2:  // mirrored
                    fromX = w - 1 - x;
                    break;
                case 3:  // upside down
                    fromX = w - 1 - x;
                    fromY = h - 1 - y;
                    break;
                case 4:  // mirrored upside down
                    fromY = h - 1 - y;
                    break;
                case 5:  // mirrored along the diagonal from the top left
                    fromX = y;
                    fromY = x;
                    break;
                case 6:  // stored a quarter turn anticlockwise
                    fromX = y;
                    fromY = h - 1 - x;
                    break;
                case 7:  // mirrored along the other diagonal
                    fromX = w - 1 - y;
                    fromY = h - 1 - x;
                    break;
                default:  // 8: stored a quarter turn clockwise
                    fromX = w - 1 - y;
                    fromY = x;
                    break;
            }
            stood[static_cast<std::size_t>(y) * width + x] =
                picture.pixels[static_cast<std::size_t>(fromY) * w + fromX];
        }
    }
    picture.width = width;
    picture.height = height;
    picture.pixels = std::move(stood);
}

}  // namespace kovra::platform
