// SPDX-License-Identifier: GPL-3.0-or-later
// The picture reader: any bytes, as a dropped file or a pasted picture
// would bring them, through Qt's image readers and zxing-cpp to the
// identifiers. It must neither crash nor take unbounded time or memory.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "Picture.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    // In this process: a fault of the barcode library must show here.
    if (kovra::IsPictureFile(bytes))
        (void)kovra::ScanPicture(bytes, kovra::BarcodeReading::InProcess);
    return 0;
}
