// SPDX-License-Identifier: GPL-3.0-or-later
// Identifiers from pictures of labels and screens: every barcode in the
// picture is read by zxing-cpp, and its text gives identifiers by the rules
// of IdentifierList.h. The dialog and the command line share it.
// Implemented in Picture.cpp; in a build without a barcode library
// (Windows, for now) in PictureWithoutReader.cpp, which decodes a picture
// within the same bounds and reads nothing in it.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace kovra {

// Larger pictures are refused before decoding.
inline constexpr int kMaxPictureSide = 8000;
inline constexpr std::size_t kMaxPictureBytes = 64 * 1024 * 1024;

// Why a picture is refused where no barcode library is built in.
inline constexpr char kNoBarcodeReader[] = "this build of kovra reads no barcodes in pictures";

struct PictureScan {
    enum class Status {
        Ok,          // searched (identifiers may still be empty)
        NotPicture,  // no image reader takes it, or it is broken
        TooLarge,    // more than kMaxPictureSide pixels either way, or kMaxPictureBytes
        NoReader,    // a picture, but this build reads no barcodes (PictureWithoutReader.cpp)
    };
    Status status = Status::Ok;
    std::vector<std::u16string> texts;        // the barcodes' texts, in reading order
    std::vector<std::u16string> identifiers;  // IdentifiersInTexts(texts)
};

// Whether the bytes are a picture (by content, not by name).
bool IsPictureFile(std::string_view bytes);

// Where Qt's image readers and the barcode library work on a picture: in a
// child process, so that nothing they do to a hostile picture takes this
// one down or reaches its standard error, and the memory of decoding is
// the child's; or here, for the fuzzer, which must see what goes wrong.
// The Windows build decodes in this process either way.
enum class BarcodeReading { Apart, InProcess };

// Finds every barcode in the picture. A picture the libraries fail on
// (end their process, or work on past the bounds) is a broken picture.
PictureScan ScanPicture(std::string_view bytes, BarcodeReading where = BarcodeReading::Apart);

// For tests: called in the child process before the libraries, to stand
// for a library that aborts or crashes on a picture; null for none.
void setBarcodeReaderFaultForTesting(void (*fault)());

}  // namespace kovra
