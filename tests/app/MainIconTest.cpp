// SPDX-License-Identifier: GPL-3.0-or-later
// The window and taskbar icon IDI_MAIN_ICON: an icon group of one 128 x 128
// 32-bit device-independent bitmap, made from the same SVG source as the
// bitmaps installed for the desktop, so the window and the menu show the
// same picture.
#include <gtest/gtest.h>

#include <QImage>
#include <cstdint>
#include <cstring>

#include "Resources.h"
#include "resource.h"

namespace {

std::uint32_t U32(const BYTE* p) {
    return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
std::uint16_t U16(const BYTE* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }

constexpr int kSize = 128;
constexpr std::size_t kHeader = 6 + 16;
constexpr std::size_t kPixels = kSize * kSize * 4;
constexpr std::size_t kMask = kSize * (kSize / 8);

TEST(MainIcon, IsOne128PixelBitmapWithAlpha) {
    const IconResource* icon = FindIconResource(IDI_MAIN_ICON);
    ASSERT_NE(icon, nullptr);
    const BYTE* d = icon->data.data();
    ASSERT_EQ(icon->data.size(), kHeader + 40 + kPixels + kMask);
    EXPECT_EQ(U16(d), 0);
    EXPECT_EQ(U16(d + 2), 1) << "an icon, not a cursor";
    EXPECT_EQ(U16(d + 4), 1) << "one image";
    EXPECT_EQ(d[6], kSize);
    EXPECT_EQ(d[7], kSize);
    EXPECT_EQ(U16(d + 10), 1) << "colour planes";
    EXPECT_EQ(U16(d + 12), 32) << "bits per pixel";
    EXPECT_EQ(U32(d + 14), 40 + kPixels + kMask);
    ASSERT_EQ(U32(d + 18), kHeader);
    const BYTE* dib = d + kHeader;
    EXPECT_NE(std::memcmp(dib, "\x89PNG", 4), 0) << "a bitmap, not a PNG";
    EXPECT_EQ(U32(dib), 40u) << "BITMAPINFOHEADER";
    EXPECT_EQ(U32(dib + 4), static_cast<std::uint32_t>(kSize));
    EXPECT_EQ(U32(dib + 8), static_cast<std::uint32_t>(2 * kSize)) << "colour rows and mask rows";
    EXPECT_EQ(U16(dib + 14), 32);
    EXPECT_EQ(U32(dib + 16), 0u) << "uncompressed";
}

TEST(MainIcon, IsTheInstalledIconOfTheSameSize) {
    const QImage installed =
        QImage(QStringLiteral(KOVRA_INSTALLED_ICON_128)).convertToFormat(QImage::Format_ARGB32);
    ASSERT_FALSE(installed.isNull()) << KOVRA_INSTALLED_ICON_128;
    ASSERT_EQ(installed.size(), QSize(kSize, kSize));
    const IconResource* icon = FindIconResource(IDI_MAIN_ICON);
    ASSERT_NE(icon, nullptr);
    ASSERT_EQ(icon->data.size(), kHeader + 40 + kPixels + kMask);
    const BYTE* bits = icon->data.data() + kHeader + 40;
    int different = 0;
    for (int y = 0; y < kSize; ++y) {
        const BYTE* row = bits + static_cast<std::size_t>(kSize - 1 - y) * kSize * 4;  // bottom-up
        for (int x = 0; x < kSize; ++x) {
            const QRgb want = installed.pixel(x, y);
            const BYTE* px = row + x * 4;
            if (qRgba(px[2], px[1], px[0], px[3]) != want) ++different;
        }
    }
    EXPECT_EQ(different, 0) << "pixels that differ from " << KOVRA_INSTALLED_ICON_128;
    // The tile's rounded corner is transparent, its middle opaque.
    EXPECT_EQ(qAlpha(installed.pixel(0, 0)), 0);
    EXPECT_EQ(qAlpha(installed.pixel(kSize / 2, kSize / 2)), 255);
}

}  // namespace
