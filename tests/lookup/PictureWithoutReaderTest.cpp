// SPDX-License-Identifier: GPL-3.0-or-later
// The picture entry points of a build without a barcode library (Windows):
// a picture is decoded, a broken or too large one refused as such, and one
// that decodes refused as one this build cannot read barcodes in; a
// batch's text list, whatever it starts with, is never taken for a
// picture. Built here from the Windows build's own source, over Qt's
// readers (the same interface as the Windows Imaging Component's).
#include <gtest/gtest.h>

#include <QBuffer>
#include <QByteArray>
#include <QImage>

#include <cstdint>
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

void Little(std::string& bytes, std::uint32_t value, int size) {
    for (int i = 0; i < size; ++i) bytes += static_cast<char>((value >> (8 * i)) & 0xFF);
}

// A BMP's headers and nothing after them.
std::string Bmp(std::uint32_t dibSize) {
    std::string bytes = "BM" + std::string(12, '\0');
    Little(bytes, dibSize, 4);
    return bytes + std::string(40, '\0');
}

// A BMP with OS/2's 12-byte header (16-bit sides), 2 x 2 pixels of 24 bits,
// rows padded to 4 bytes.
std::string Os2Bmp() {
    std::string bytes = "BM";
    Little(bytes, 14 + 12 + 16, 4);
    Little(bytes, 0, 4);
    Little(bytes, 14 + 12, 4);
    Little(bytes, 12, 4);
    Little(bytes, 2, 2);
    Little(bytes, 2, 2);
    Little(bytes, 1, 2);   // planes
    Little(bytes, 24, 2);  // bits a pixel
    for (int row = 0; row < 2; ++row) bytes += std::string(6, '\xFF') + std::string(2, '\0');
    return bytes;
}

// A white picture of the size, saved in the format by Qt.
std::string Saved(int width, int height, const char* format) {
    QImage picture(width, height, QImage::Format_RGB32);
    picture.fill(Qt::white);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    picture.save(&buffer, format);
    return bytes.toStdString();
}

TEST(PictureWithoutReader, PicturesAreDecodedAndRefusedAsUnreadableByThisBuild) {
    const struct {
        const char* what;
        std::string bytes;
    } pictures[] = {
        {"PNG", Corpus("code128.png")},
        {"JPEG", Corpus("code128.jpg")},
        {"GIF", Corpus("datamatrix.gif")},
        {"BMP", Corpus("qr.bmp")},
        {"BMP, OS/2 header", Os2Bmp()},
        {"PNG at the bound", Saved(kMaxPictureSide, 1, "PNG")},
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

// Refused as on Linux: broken or too large, never "no barcode reader",
// which would have the user look for another build.
TEST(PictureWithoutReader, BrokenAndTooLargePicturesAreSaidToBe) {
    using namespace std::string_literals;
    const std::string png = Corpus("code128.png");
    const struct {
        const char* what;
        std::string bytes;
        PictureScan::Status status;
    } pictures[] = {
        {"PNG cut short", png.substr(0, png.size() / 2), PictureScan::Status::NotPicture},
        {"PNG spoilt after its header", png.substr(0, 41) + std::string(png.size() - 41, 'x'),
         PictureScan::Status::NotPicture},
        {"BMP, headers alone", Bmp(40), PictureScan::Status::NotPicture},
        {"BMP, OS/2 header alone", Bmp(12), PictureScan::Status::NotPicture},
        {"TIFF's signature alone, little-endian", "II*\0\x08\0\0\0"s,
         PictureScan::Status::NotPicture},
        {"TIFF's signature alone, big-endian", "MM\0*\0\0\0\x08"s, PictureScan::Status::NotPicture},
        {"PNG one pixel wider", Saved(kMaxPictureSide + 1, 1, "PNG"),
         PictureScan::Status::TooLarge},
        {"PNG one pixel higher", Saved(1, kMaxPictureSide + 1, "PNG"),
         PictureScan::Status::TooLarge},
        {"BMP one pixel wider", Saved(kMaxPictureSide + 1, 1, "BMP"),
         PictureScan::Status::TooLarge},
    };
    for (const auto& picture : pictures) {
        SCOPED_TRACE(picture.what);
        ASSERT_GE(picture.bytes.size(), 8U);
        EXPECT_EQ(ScanPicture(picture.bytes).status, picture.status);
    }
    // A broken picture whose header stands is still a picture, for --batch
    // to call it a broken one rather than a text that is not text.
    EXPECT_TRUE(IsPictureFile(png.substr(0, png.size() / 2)));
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
