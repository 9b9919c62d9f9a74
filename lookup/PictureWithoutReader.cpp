// SPDX-License-Identifier: GPL-3.0-or-later
// Picture.h where no barcode library is built in (the Windows build, until
// one is to be had there): a picture is decoded as it would be for its
// barcodes, so that a broken or too large one is refused as such, and only
// a picture that decodes within the bounds is refused as one this build
// cannot read barcodes in. Decoded in this process: there is no fork()
// to read it apart in, and the bounds are checked before decoding.
#include "Picture.h"

#include "PictureFile.h"

namespace kovra {

void setBarcodeReaderFaultForTesting(void (*)()) {}

bool IsPictureFile(std::string_view bytes) { return platform::IsPicture(bytes); }

PictureScan ScanPicture(std::string_view bytes, BarcodeReading) {
    PictureScan scan;
    if (bytes.size() > kMaxPictureBytes) {
        scan.status = PictureScan::Status::TooLarge;
        return scan;
    }
    platform::GrayPicture picture;
    switch (platform::ReadGrayPicture(bytes, kMaxPictureSide, picture)) {
        case platform::PictureRead::Ok:
            scan.status = PictureScan::Status::NoReader;
            break;
        case platform::PictureRead::NotPicture:
            scan.status = PictureScan::Status::NotPicture;
            break;
        case platform::PictureRead::TooLarge:
            scan.status = PictureScan::Status::TooLarge;
            break;
    }
    return scan;
}

}  // namespace kovra
