// SPDX-License-Identifier: GPL-3.0-or-later
// The Windows reader's look at a picture's header (platform/win32/
// PictureHeader.cpp, no Win32 in it): the size Qt's readers find, for
// every format it knows, and none for a header cut short or a text.
#include <gtest/gtest.h>

#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <QImageReader>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>

#include "PictureHeader.h"

namespace kovra::platform {
namespace {

std::string Corpus(const char* name) {
    std::ifstream in(std::string(KOVRA_PICTURE_CORPUS) + "/" + name, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string Saved(int width, int height, const char* format) {
    QImage picture(width, height, QImage::Format_RGB32);
    picture.fill(Qt::white);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    picture.save(&buffer, format);
    return bytes.toStdString();
}

// The size Qt's reader finds in the bytes.
QSize QtSize(const std::string& bytes) {
    QByteArray data(bytes.data(), static_cast<qsizetype>(bytes.size()));
    QBuffer buffer(&data);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    return reader.size();
}

// A BMP stored top row first: the same header with the height negative.
std::string TopDown(std::string bmp) {
    const auto height = -static_cast<std::int32_t>(static_cast<unsigned char>(bmp[22]) |
                                                   static_cast<unsigned char>(bmp[23]) << 8);
    for (int i = 0; i < 4; ++i)
        bmp[22 + i] = static_cast<char>((static_cast<std::uint32_t>(height) >> (8 * i)) & 0xFF);
    return bmp;
}

TEST(PictureHeader, FindsTheSizeQtsReadersFind) {
    const std::string jpeg = Corpus("code128.jpg");
    const std::string bmp = Saved(7, 9, "BMP");
    const struct {
        const char* what;
        std::string bytes;
        std::string sizeOf = bytes;  // what Qt reads the same size in
    } pictures[] = {
        {"PNG", Corpus("code128.png")},
        {"JPEG", jpeg},
        {"GIF", Corpus("datamatrix.gif")},
        {"BMP", Corpus("qr.bmp")},
        {"PNG, wide", Saved(8001, 3, "PNG")},
        {"PNG, high", Saved(5, 8001, "PNG")},
        {"JPEG, made by Qt", Saved(640, 33, "JPEG")},
        {"JPEG, fill bytes and another marker first",
         jpeg.substr(0, 2) + "\xFF\xFF\xFF\xE1" + std::string("\x00\x04xy", 4) + jpeg.substr(2)},
        {"BMP, wide", Saved(8001, 2, "BMP")},
        // Qt 6.4 reads no BMP stored top row first; Windows does.
        {"BMP, top row first", TopDown(bmp), bmp},
    };
    for (const auto& picture : pictures) {
        SCOPED_TRACE(picture.what);
        const QSize qt = QtSize(picture.sizeOf);
        ASSERT_TRUE(qt.isValid() && !qt.isEmpty());
        const std::optional<PictureSize> size = PictureSizeInHeader(picture.bytes);
        ASSERT_TRUE(size.has_value());
        EXPECT_EQ(size->width, qt.width());
        EXPECT_EQ(size->height, qt.height());
    }
}

TEST(PictureHeader, NoSizeWithoutAWholeHeader) {
    using namespace std::string_literals;
    const std::string png = Corpus("code128.png");
    const std::string jpeg = Corpus("code128.jpg");
    const std::string bmp = Corpus("qr.bmp");
    const struct {
        const char* what;
        std::string bytes;
    } others[] = {
        {"PNG cut in its header", png.substr(0, 23)},
        {"PNG whose first chunk is not the header", png.substr(0, 12) + "IDAT" + png.substr(16)},
        {"JPEG cut before its frame", jpeg.substr(0, 20)},
        {"JPEG whose scan comes before a frame", "\xFF\xD8\xFF\xDA\x00\x02"s + jpeg.substr(2)},
        {"JPEG with a marker too short", "\xFF\xD8\xFF\xE0\x00\x01"s + jpeg.substr(2)},
        {"GIF cut in its screen", Corpus("datamatrix.gif").substr(0, 9)},
        {"BMP cut in its header", bmp.substr(0, 25)},
        {"BM and a header's worth of text", "BM" + std::string(30, 'A')},
        {"TIFF, which the decoders are asked about", "II*\0\x08\0\0\0"s},
        {"a list", "353325060000001\n353258072468025\n"},
        {"nothing", ""},
    };
    for (const auto& other : others) {
        SCOPED_TRACE(other.what);
        EXPECT_FALSE(PictureSizeInHeader(other.bytes).has_value());
    }
}

}  // namespace
}  // namespace kovra::platform
