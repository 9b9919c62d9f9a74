// SPDX-License-Identifier: GPL-3.0-or-later
#include "Picture.h"

#include <ZXing/BarcodeFormat.h>
#include <ZXing/DecodeHints.h>
#include <ZXing/ImageView.h>
#include <ZXing/ReadBarcode.h>
#include <ZXing/Result.h>

#include <algorithm>
#include <utility>

#include "Encoding.h"
#include "IdentifierList.h"
#include "PictureFile.h"

namespace kovra {

namespace {

// Where a barcode stands, for reading order: top to bottom, then left to
// right.
struct Found {
    int top;
    int left;
    std::u16string text;
};

}  // namespace

bool IsPictureFile(std::string_view bytes) { return platform::IsPicture(bytes); }

PictureScan ScanPicture(std::string_view bytes) {
    PictureScan scan;
    if (bytes.size() > kMaxPictureBytes) {
        scan.status = PictureScan::Status::TooLarge;
        return scan;
    }
    platform::GrayPicture picture;
    switch (platform::ReadGrayPicture(bytes, kMaxPictureSide, picture)) {
        case platform::PictureRead::Ok:
            break;
        case platform::PictureRead::NotPicture:
            scan.status = PictureScan::Status::NotPicture;
            return scan;
        case platform::PictureRead::TooLarge:
            scan.status = PictureScan::Status::TooLarge;
            return scan;
    }

    ZXing::DecodeHints hints;
    hints.setFormats(ZXing::BarcodeFormat::Code128 | ZXing::BarcodeFormat::Code39 |
                     ZXing::BarcodeFormat::Code93 | ZXing::BarcodeFormat::EAN8 |
                     ZXing::BarcodeFormat::EAN13 | ZXing::BarcodeFormat::UPCA |
                     ZXing::BarcodeFormat::UPCE | ZXing::BarcodeFormat::ITF |
                     ZXing::BarcodeFormat::QRCode | ZXing::BarcodeFormat::DataMatrix |
                     ZXing::BarcodeFormat::PDF417);
    hints.setTryHarder(true);
    hints.setTryRotate(true);
    // zxing-cpp 1.4 ends the process on a failed assertion in its
    // downscaling path for some large photos; at full size the same
    // pictures decode, and the side limit above bounds the work.
    hints.setTryDownscale(false);
    const ZXing::ImageView view(picture.pixels.data(), picture.width, picture.height,
                                ZXing::ImageFormat::Lum);
    std::vector<Found> found;
    for (const ZXing::Result& result : ZXing::ReadBarcodes(view, hints)) {
        if (!result.isValid()) continue;
        const ZXing::Position& at = result.position();
        int top = at[0].y;
        int left = at[0].x;
        for (int i = 1; i < 4; ++i) {
            top = std::min(top, at[i].y);
            left = std::min(left, at[i].x);
        }
        found.push_back({top, left, FromUtf8(result.text())});
    }
    std::stable_sort(found.begin(), found.end(), [](const Found& a, const Found& b) {
        return a.top != b.top ? a.top < b.top : a.left < b.left;
    });
    for (Found& f : found) scan.texts.push_back(std::move(f.text));
    scan.identifiers = IdentifiersInTexts(scan.texts);
    return scan;
}

}  // namespace kovra
