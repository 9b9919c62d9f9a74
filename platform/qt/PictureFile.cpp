// SPDX-License-Identifier: GPL-3.0-or-later
#include "PictureFile.h"

#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <QImageReader>

#include <cstring>

namespace kovra::platform {

namespace {

// Not a copy: the reader only reads the bytes while they are there.
QByteArray Wrap(std::string_view bytes) {
    return QByteArray::fromRawData(bytes.data(), static_cast<qsizetype>(bytes.size()));
}

}  // namespace

bool IsPicture(std::string_view bytes) {
    QByteArray data = Wrap(bytes);
    QBuffer buffer(&data);
    if (!buffer.open(QIODevice::ReadOnly)) return false;
    // A reader must take it and find the picture's size in its header:
    // the first bytes of a format alone do not make a picture.
    QImageReader reader(&buffer);
    reader.setDecideFormatFromContent(true);
    return reader.canRead() && reader.size().isValid();
}

PictureRead ReadGrayPicture(std::string_view bytes, int maxSide, GrayPicture& out) {
    QByteArray data = Wrap(bytes);
    QBuffer buffer(&data);
    if (!buffer.open(QIODevice::ReadOnly)) return PictureRead::NotPicture;
    QImageReader reader(&buffer);
    reader.setDecideFormatFromContent(true);
    reader.setAutoTransform(true);  // a phone's photo stands as it was taken
    if (!reader.canRead()) return PictureRead::NotPicture;
    // The header's size, before any pixel is decoded: a small file may
    // claim a huge picture.
    const QSize size = reader.size();
    if (!size.isValid() || size.isEmpty()) return PictureRead::NotPicture;
    if (size.width() > maxSide || size.height() > maxSide) return PictureRead::TooLarge;
    QImage image;
    if (!reader.read(&image) || image.isNull()) return PictureRead::NotPicture;
    if (image.width() > maxSide || image.height() > maxSide) return PictureRead::TooLarge;
    image.convertTo(QImage::Format_Grayscale8);
    if (image.isNull()) return PictureRead::NotPicture;
    out.width = image.width();
    out.height = image.height();
    out.pixels.resize(static_cast<std::size_t>(out.width) * static_cast<std::size_t>(out.height));
    for (int y = 0; y < out.height; ++y)
        std::memcpy(out.pixels.data() + static_cast<std::size_t>(y) * out.width,
                    image.constScanLine(y), static_cast<std::size_t>(out.width));
    return PictureRead::Ok;
}

}  // namespace kovra::platform
