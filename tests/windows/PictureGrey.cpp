// SPDX-License-Identifier: GPL-3.0-or-later
// picture-grey FILE...: what PictureFile.h makes of each picture: whether
// it is one, then its size and a digest of its grey pixels, or why it was
// refused. Built from this one source over Qt's readers (Linux) and the
// Windows Imaging Component (Windows), so that tests/windows/run.sh can
// hold the two to the same pixels.
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "PictureFile.h"

namespace {

// FNV-1a, 64 bits: enough to tell pixels apart, and the same everywhere.
std::uint64_t Digest(const std::vector<std::uint8_t>& pixels) {
    std::uint64_t hash = 0xcbf29ce484222325ULL;
    for (const std::uint8_t pixel : pixels) hash = (hash ^ pixel) * 0x100000001b3ULL;
    return hash;
}

}  // namespace

int main(int argc, char** argv) {
    using namespace kovra::platform;
    constexpr int kMaxSide = 8000;  // kovra's (lookup/Picture.h)
    for (int i = 1; i < argc; ++i) {
        std::ifstream in(argv[i], std::ios::binary);
        if (!in) {
            std::printf("%s: cannot be opened\n", argv[i]);
            continue;
        }
        const std::string bytes{std::istreambuf_iterator<char>(in),
                                std::istreambuf_iterator<char>()};
        GrayPicture picture;
        const char* is = IsPicture(bytes) ? "a picture" : "no picture";
        switch (ReadGrayPicture(bytes, kMaxSide, picture)) {
            case PictureRead::Ok:
                std::printf("%s: %s, %d x %d, grey %016llx\n", argv[i], is, picture.width,
                            picture.height,
                            static_cast<unsigned long long>(Digest(picture.pixels)));
                break;
            case PictureRead::NotPicture:
                std::printf("%s: %s, not read\n", argv[i], is);
                break;
            case PictureRead::TooLarge:
                std::printf("%s: %s, too large\n", argv[i], is);
                break;
        }
    }
    return 0;
}
