// SPDX-License-Identifier: GPL-3.0-or-later
#include "Clipboard.h"

#include <QBuffer>
#include <QByteArray>
#include <QClipboard>
#include <QGuiApplication>
#include <QImage>
#include <QMimeData>

#include "Window.h"

namespace kovra::platform {

// Empty when the clipboard holds no text.
std::u16string ClipboardText() {
    const QMimeData* data = QGuiApplication::clipboard()->mimeData();
    if (!data || !data->hasText()) return {};
    return FromQString(data->text());
}

// Returns the clipboard's image re-encoded as PNG bytes, or empty when there is no image, it is
// null, or encoding fails.
std::string ClipboardPicture() {
    const QMimeData* data = QGuiApplication::clipboard()->mimeData();
    if (!data || !data->hasImage()) return {};
    const QImage image = qvariant_cast<QImage>(data->imageData());
    if (image.isNull()) return {};
    QByteArray png;
    // The buffer writes straight into png, whose bytes are then copied out.
    QBuffer buffer(&png);
    if (!buffer.open(QIODevice::WriteOnly) || !image.save(&buffer, "PNG")) return {};
    return std::string(png.constData(), static_cast<std::size_t>(png.size()));
}

}  // namespace kovra::platform
