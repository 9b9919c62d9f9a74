// SPDX-License-Identifier: GPL-3.0-or-later
#include "PictureFile.h"

#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <QImageReader>
#include <QtGlobal>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <mutex>

namespace kovra::platform {

namespace {

// Not a copy: the reader only reads the bytes while they are there.
QByteArray Wrap(std::string_view bytes) {
    return QByteArray::fromRawData(bytes.data(), static_cast<qsizetype>(bytes.size()));
}

// The widest pixel Qt's own readers decode to: 16-bit colour (RGBA64).
constexpr qint64 kWidestPixelBytes = 8;

// Qt's readers tell of broken or odd pictures (libpng's and libjpeg's
// complaints, the allocation limit) on Qt's message handler, which writes to
// standard error. For a picture the verdict (broken, too large) is what the
// user sees; what a reader says while this thread reads one is dropped. Any
// other message goes where it went before.
thread_local int t_readingPicture = 0;
QtMessageHandler g_otherMessages = nullptr;

void QuietWhileReading(QtMsgType type, const QMessageLogContext& context, const QString& text) {
    if (t_readingPicture > 0 && type != QtFatalMsg) return;
    if (g_otherMessages) g_otherMessages(type, context, text);
}

class ReadingPicture {
public:
    ReadingPicture() {
        static std::once_flag once;
        std::call_once(once, [] { g_otherMessages = qInstallMessageHandler(QuietWhileReading); });
        ++t_readingPicture;
    }
    ~ReadingPicture() { --t_readingPicture; }
    ReadingPicture(const ReadingPicture&) = delete;
    ReadingPicture& operator=(const ReadingPicture&) = delete;
};

// Qt refuses by default to decode a picture into more than 128 MB (an
// 8-bit colour picture of about 33 megapixels); the bound here is by side
// instead, checked in the header before any pixel is decoded, so the
// process-wide limit is raised once to what a picture at the bound takes in
// the widest format. Memory stays bounded by the side.
void AllowPicturesUpTo(int maxSide) {
    static std::mutex mutex;
    const qint64 bytes = qint64{maxSide} * maxSide * kWidestPixelBytes;
    const int megabytes = static_cast<int>(bytes / (1024 * 1024) + 1);
    const std::lock_guard lock(mutex);
    const int now = QImageReader::allocationLimit();
    if (now != 0 && now < megabytes) QImageReader::setAllocationLimit(megabytes);
}

// What the decoded picture takes, by the format the reader says it will
// decode to; an unknown format counts as the widest.
qint64 DecodedBytes(const QSize& size, QImage::Format format) {
    const qint64 pixel = format == QImage::Format_Invalid
                             ? kWidestPixelBytes
                             : (QImage::toPixelFormat(format).bitsPerPixel() + 7) / 8;
    return qint64{size.width()} * size.height() * pixel;
}

}  // namespace

bool IsPicture(std::string_view bytes) {
    const ReadingPicture reading;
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
    const ReadingPicture reading;
    AllowPicturesUpTo(maxSide);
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
    // A reader that would decode wider pixels than the limit allows refuses
    // the picture for its size, not for being broken.
    const qint64 limit = qint64{QImageReader::allocationLimit()} * 1024 * 1024;
    if (limit > 0 && DecodedBytes(size, reader.imageFormat()) > limit) return PictureRead::TooLarge;
    QImage image;
    if (!reader.read(&image) || image.isNull()) return PictureRead::NotPicture;
    if (image.width() > maxSide || image.height() > maxSide) return PictureRead::TooLarge;
    out.width = image.width();
    out.height = image.height();
    out.pixels.resize(static_cast<std::size_t>(out.width) * static_cast<std::size_t>(out.height));
    // Grey a band of rows at a time: beside the decoded picture only the
    // grey pixels and one band are held, not a second whole picture. Qt
    // converts a band below 65,536 pixels on the calling thread; a larger
    // one would go to its thread pool, which in a forked child may stand
    // for threads of the parent's that the child does not have.
    const int bandRows = std::max(1, 65535 / out.width);
    for (int top = 0; top < out.height; top += bandRows) {
        const int rows = std::min(bandRows, out.height - top);
        const QImage band =
            image.copy(0, top, out.width, rows).convertToFormat(QImage::Format_Grayscale8);
        if (band.isNull()) return PictureRead::NotPicture;
        for (int y = 0; y < rows; ++y)
            std::memcpy(out.pixels.data() + static_cast<std::size_t>(top + y) * out.width,
                        band.constScanLine(y), static_cast<std::size_t>(out.width));
    }
    return PictureRead::Ok;
}

void SilencePictureReaders() {
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
    const int nowhere = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (nowhere < 0) return;
    ::dup2(nowhere, STDERR_FILENO);
    ::close(nowhere);
}

}  // namespace kovra::platform
