// SPDX-License-Identifier: GPL-3.0-or-later
// Picture.h where no barcode library is built in (the Windows build, until
// one is to be had there): a picture is known by its first bytes and
// refused as one this build cannot read, so that the user is told so
// rather than that the file is broken or not a picture.
#include "Picture.h"

#include "PictureSignature.h"

namespace kovra {

void setBarcodeReaderFaultForTesting(void (*)()) {}

bool IsPictureFile(std::string_view bytes) { return HasPictureSignature(bytes); }

PictureScan ScanPicture(std::string_view bytes, BarcodeReading) {
    PictureScan scan;
    if (bytes.size() > kMaxPictureBytes)
        scan.status = PictureScan::Status::TooLarge;
    else
        scan.status = HasPictureSignature(bytes) ? PictureScan::Status::NoReader
                                                 : PictureScan::Status::NotPicture;
    return scan;
}

}  // namespace kovra
