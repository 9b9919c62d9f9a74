// SPDX-License-Identifier: GPL-3.0-or-later
// The picture entry points of a build without a barcode library (Windows):
// a picture is known by its first bytes and refused as one this build
// cannot read; a batch's text list, whatever it starts with, is never taken
// for a picture. Built here from the Windows build's own source.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

#include "Picture.h"
#include "PictureSignature.h"

namespace kovra::test {
namespace {

std::string Corpus(const char* name) {
    std::ifstream in(std::string(KOVRA_PICTURE_CORPUS) + "/" + name, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string Bmp(std::uint32_t dibSize) {
    std::string bytes = "BM" + std::string(12, '\0');
    for (int i = 0; i < 4; ++i) bytes += static_cast<char>((dibSize >> (8 * i)) & 0xFF);
    return bytes + std::string(40, '\0');
}

TEST(PictureWithoutReader, PicturesAreRefusedAsUnreadableByThisBuild) {
    using namespace std::string_literals;
    const struct {
        const char* what;
        std::string bytes;
    } pictures[] = {
        {"PNG", Corpus("code128.png")},
        {"JPEG", Corpus("code128.jpg")},
        {"GIF", Corpus("datamatrix.gif")},
        {"BMP", Corpus("qr.bmp")},
        {"BMP, OS/2 header", Bmp(12)},
        {"TIFF, little-endian", "II*\0\x08\0\0\0"s},
        {"TIFF, big-endian", "MM\0*\0\0\0\x08"s},
    };
    for (const auto& picture : pictures) {
        SCOPED_TRACE(picture.what);
        ASSERT_GE(picture.bytes.size(), 8U);
        EXPECT_TRUE(IsPictureFile(picture.bytes));
        const PictureScan scan = ScanPicture(picture.bytes);
        EXPECT_EQ(scan.status, PictureScan::Status::NoReader);
        EXPECT_TRUE(scan.identifiers.empty());
    }
}

TEST(PictureWithoutReader, TextIsNeverAPicture) {
    using namespace std::string_literals;
    const struct {
        const char* what;
        std::string bytes;
    } texts[] = {
        {"a list", "353325060000001\n353258072468025\n"},
        {"a serial that starts with BM", "BMPKG1ABDTTN\n353325060000001\n"},
        {"BM and a header's worth of text", "BM" + std::string(30, 'A')},
        {"a CSV list", "identifier,shop\nF17QH2XYG5MQ,north\n"},
        {"GIF without its version", "GIF8\n"},
        {"UTF-16 with a byte-order mark",
         "\xFF\xFE"
         "3\0"
         "5\0"s},
        {"nothing", ""},
    };
    for (const auto& text : texts) {
        SCOPED_TRACE(text.what);
        EXPECT_FALSE(HasPictureSignature(text.bytes));
        EXPECT_FALSE(IsPictureFile(text.bytes));
        EXPECT_EQ(ScanPicture(text.bytes).status, PictureScan::Status::NotPicture);
    }
}

TEST(PictureWithoutReader, ALargerFileThanAPictureMayBeIsTooLarge) {
    std::string bytes = Corpus("code128.png");
    bytes.resize(kMaxPictureBytes + 1);
    EXPECT_EQ(ScanPicture(bytes).status, PictureScan::Status::TooLarge);
}

}  // namespace
}  // namespace kovra::test
