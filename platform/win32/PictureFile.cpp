// SPDX-License-Identifier: GPL-3.0-or-later
// PictureFile.h by the Windows Imaging Component: a decoder over the bytes
// in memory, its first frame turned to 32-bit BGRA by a format converter
// and greyed here.
// COM is started on the calling thread for the call when it is not yet,
// and ended with it.
#include "PictureFile.h"

#include <windows.h>

#include <objbase.h>
#include <wincodec.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>
#include <utility>
#include <vector>

#include "PictureHeader.h"
#include "PictureTurn.h"

namespace kovra::platform {

namespace {

// COM on this thread for as long as it lives: started in the multithreaded
// apartment, each start that succeeds (a first or a nested one) balanced by
// an end; a thread already in the other apartment (a window's, single-
// threaded) is used as it is, and not ended.
class ComOnThisThread {
public:
    ComOnThisThread() : m_started(CoInitializeEx(nullptr, COINIT_MULTITHREADED)) {}
    ~ComOnThisThread() {
        if (SUCCEEDED(m_started)) CoUninitialize();
    }
    ComOnThisThread(const ComOnThisThread&) = delete;
    ComOnThisThread& operator=(const ComOnThisThread&) = delete;

    bool Usable() const { return SUCCEEDED(m_started) || m_started == RPC_E_CHANGED_MODE; }

private:
    HRESULT m_started;
};

// One reference to a COM object, released with it.
template <typename T>
class Com {
public:
    Com() = default;
    ~Com() {
        if (m_object) m_object->Release();
    }
    Com(const Com&) = delete;
    Com& operator=(const Com&) = delete;

    T* operator->() const { return m_object; }
    T* Get() const { return m_object; }
    T** Put() { return &m_object; }

private:
    T* m_object = nullptr;
};

// The first frame of the picture and what it was read from. The members
// are released in the reverse order, the frame first.
struct Decoded {
    Com<IWICImagingFactory> factory;
    Com<IWICStream> stream;
    Com<IWICBitmapDecoder> decoder;
    Com<IWICBitmapFrameDecode> frame;
    UINT width = 0;
    UINT height = 0;
};

// The decoder that takes the bytes (by their content) and its first frame's
// size. The bytes must outlive it: the stream reads them where they are.
bool Decode(std::string_view bytes, Decoded& out) {
    if (bytes.empty() || bytes.size() > std::numeric_limits<DWORD>::max()) return false;
    if (FAILED(CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER,
                                IID_PPV_ARGS(out.factory.Put()))))
        return false;
    if (FAILED(out.factory->CreateStream(out.stream.Put()))) return false;
    // WIC's memory stream only reads from the bytes it is given.
    auto* data = reinterpret_cast<BYTE*>(const_cast<char*>(bytes.data()));
    if (FAILED(out.stream->InitializeFromMemory(data, static_cast<DWORD>(bytes.size()))))
        return false;
    if (FAILED(out.factory->CreateDecoderFromStream(
            out.stream.Get(), nullptr, WICDecodeMetadataCacheOnDemand, out.decoder.Put())))
        return false;
    if (FAILED(out.decoder->GetFrame(0, out.frame.Put()))) return false;
    return SUCCEEDED(out.frame->GetSize(&out.width, &out.height));
}

// Rows [top, top + rows) of the frame as 32-bit BGRA, greyed with Qt's
// weights. BGRA rather than WIC's own grey: Wine's converter to 8-bit grey
// fails on 1-bit and palette pictures (a barcode's PNG, a GIF), while
// every decoder's format converts to BGRA.
bool CopyGreyBand(IWICFormatConverter* converter, int width, int top, int rows,
                  std::vector<std::uint8_t>& bgra, std::uint8_t* out) {
    const WICRect band{0, top, width, rows};
    const auto size = static_cast<std::size_t>(width) * static_cast<std::size_t>(rows);
    bgra.resize(size * 4);
    if (FAILED(converter->CopyPixels(&band, static_cast<UINT>(width) * 4,
                                     static_cast<UINT>(bgra.size()), bgra.data())))
        return false;
    for (std::size_t i = 0; i < size; ++i) {
        const unsigned b = bgra[4 * i], g = bgra[4 * i + 1], r = bgra[4 * i + 2];
        out[i] = static_cast<std::uint8_t>((r * 11 + g * 16 + b * 5) / 32);
    }
    return true;
}

}  // namespace

bool IsPicture(std::string_view bytes) {
    // A header that stands is a picture, as Qt's readers have it, even when
    // what follows is broken and only decoding would find that out.
    if (PictureSizeInHeader(bytes)) return true;
    const ComOnThisThread com;
    if (!com.Usable()) return false;
    Decoded decoded;
    return Decode(bytes, decoded);
}

PictureRead ReadGrayPicture(std::string_view bytes, int maxSide, GrayPicture& out) {
    // Before any decoder sees the bytes: Wine's decode the whole picture as
    // they are made.
    if (const std::optional<PictureSize> size = PictureSizeInHeader(bytes)) {
        if (size->width > maxSide || size->height > maxSide) return PictureRead::TooLarge;
        if (size->width <= 0 || size->height <= 0) return PictureRead::NotPicture;
    }
    const ComOnThisThread com;
    if (!com.Usable()) return PictureRead::NotPicture;
    Decoded decoded;
    if (!Decode(bytes, decoded)) return PictureRead::NotPicture;
    if (decoded.width == 0 || decoded.height == 0) return PictureRead::NotPicture;
    if (decoded.width > static_cast<UINT>(maxSide) || decoded.height > static_cast<UINT>(maxSide))
        return PictureRead::TooLarge;
    const int width = static_cast<int>(decoded.width);
    const int height = static_cast<int>(decoded.height);

    Com<IWICFormatConverter> converter;
    if (FAILED(decoded.factory->CreateFormatConverter(converter.Put())) ||
        FAILED(converter->Initialize(decoded.frame.Get(), GUID_WICPixelFormat32bppBGRA,
                                     WICBitmapDitherTypeNone, nullptr, 0.0,
                                     WICBitmapPaletteTypeCustom)))
        return PictureRead::NotPicture;
    std::vector<std::uint8_t> pixels(static_cast<std::size_t>(width) *
                                     static_cast<std::size_t>(height));
    // A band of rows at a time: beside the decoder's own copy only the grey
    // pixels and one band are held (and a second grey copy to turn a
    // photo).
    const int bandRows = std::max(1, 65535 / width);
    std::vector<std::uint8_t> band;
    for (int top = 0; top < height; top += bandRows) {
        const int rows = std::min(bandRows, height - top);
        if (!CopyGreyBand(converter.Get(), width, top, rows, band,
                          pixels.data() + static_cast<std::size_t>(top) * width))
            return PictureRead::NotPicture;
    }
    out.width = width;
    out.height = height;
    out.pixels = std::move(pixels);
    // A photo stands as it was taken, as Qt's readers stand it.
    StandAsTaken(out, OrientationInHeader(bytes));
    return PictureRead::Ok;
}

// WIC tells of a broken picture by its result alone: nothing to silence.
void SilencePictureReaders() {}

}  // namespace kovra::platform
