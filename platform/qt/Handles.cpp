// SPDX-License-Identifier: GPL-3.0-or-later
// Icons, paint contexts, menus and string resources.
#include "Handles.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QWidget>
#include <algorithm>
#include <cstring>
#include <utility>
#include <map>

#include "DialogWindow.h"
#include "Resources.h"
#include "Window.h"

namespace kovra::platform {

namespace {

// Little-endian reads that do not depend on the host's byte order.
std::uint32_t ReadU32(const BYTE* p) {
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
std::uint16_t ReadU16(const BYTE* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }

// One image of an icon file: a 32-bit BITMAPINFOHEADER DIB (height counts
// the colour rows and the AND mask's) or a PNG.
QImage ParseIconImage(const BYTE* data, std::size_t size) {
    // The PNG file signature; an image that starts with it is handed whole to Qt's decoder.
    static const BYTE png[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    if (size >= 8 && std::memcmp(data, png, 8) == 0) {
        return QImage::fromData(data, static_cast<int>(size), "PNG");
    }
    // The first field is the header size, which must be at least that of a BITMAPINFOHEADER (40
    // bytes).
    if (size < 40 || ReadU32(data) < 40) return {};
    const auto width = static_cast<std::int32_t>(ReadU32(data + 4));
    const auto doubledHeight = static_cast<std::int32_t>(ReadU32(data + 8));
    const std::uint16_t bitCount = ReadU16(data + 14);
    const std::uint32_t compression = ReadU32(data + 16);
    const std::uint32_t header = ReadU32(data);
    // Only uncompressed 32-bit images within these bounds are read, and the header must fit in the
    // data.
    if (width <= 0 || width > 1024 || doubledHeight <= 0 || doubledHeight > 2048 ||
        bitCount != 32 || compression != 0 || header > size) {
        return {};
    }
    // The stored height counts the colour rows and the mask rows, so a 32×32 icon stores 64.
    const int height = doubledHeight / 2;
    const std::size_t rowBytes = static_cast<std::size_t>(width) * 4;
    // Mask rows are 1 bit per pixel, padded to 32 bits; for a width of 48, that is 2 words or 8
    // bytes.
    const std::size_t maskRow = ((static_cast<std::size_t>(width) + 31) / 32) * 4;
    const std::size_t pixels = rowBytes * static_cast<std::size_t>(height);
    // The colour rows are required, but the mask is optional.
    if (size - header < pixels) return {};
    const bool hasMask = size - header >= pixels + maskRow * static_cast<std::size_t>(height);

    QImage image(width, height, QImage::Format_ARGB32);
    bool anyAlpha = false;
    for (int y = 0; y < height; ++y) {
        // Rows are stored bottom-up.
        const BYTE* src = data + header + rowBytes * static_cast<std::size_t>(height - 1 - y);
        auto* dst = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < width; ++x) {
            const BYTE* px = src + static_cast<std::size_t>(x) * 4;
            // Stored as B, G, R, A per pixel.
            dst[x] = qRgba(px[2], px[1], px[0], px[3]);
            anyAlpha = anyAlpha || px[3] != 0;
        }
    }
    // The mask applies only when every alpha byte is zero.
    if (!anyAlpha && hasMask) {
        // An icon without alpha: the AND mask says which pixels show.
        const BYTE* mask = data + header + pixels;
        for (int y = 0; y < height; ++y) {
            const BYTE* row = mask + maskRow * static_cast<std::size_t>(height - 1 - y);
            auto* dst = reinterpret_cast<QRgb*>(image.scanLine(y));
            for (int x = 0; x < width; ++x) {
                // Bits are read most significant first. A set bit hides the pixel, and a clear bit
                // makes it fully opaque.
                const bool transparent = (row[x / 8] >> (7 - x % 8)) & 1;
                dst[x] = transparent ? qRgba(0, 0, 0, 0) : (dst[x] | 0xFF000000u);
            }
        }
    }
    return image;
}

// Owns every loaded icon, keyed by resource id, so handles stay valid until the cache is cleared.
std::map<UINT, std::unique_ptr<HICON__>>& IconCache() {
    static std::map<UINT, std::unique_ptr<HICON__>> cache;
    return cache;
}

// One observer for the whole process, empty until set.
DrawIconObserver& Observer() {
    static DrawIconObserver observer;
    return observer;
}

}  // namespace

std::vector<QImage> ParseIconFile(const BYTE* data, std::size_t size) {
    std::vector<QImage> images;
    // The first two words must be 0 and 1, as in an icon file header.
    if (!data || size < 6 || ReadU16(data) != 0 || ReadU16(data + 2) != 1) return images;
    const std::uint16_t count = ReadU16(data + 4);
    for (std::uint16_t i = 0; i < count; ++i) {
        // Directory entries are 16 bytes each and start at offset 6. A truncated directory ends
        // the loop, and an entry pointing outside the data is skipped.
        const std::size_t entry = 6 + static_cast<std::size_t>(i) * 16;
        if (entry + 16 > size) break;
        const std::uint32_t bytes = ReadU32(data + entry + 8);
        const std::uint32_t offset = ReadU32(data + entry + 12);
        // Written as bytes > size − offset so that the sum cannot overflow.
        if (offset > size || bytes > size - offset) continue;
        QImage image = ParseIconImage(data + offset, bytes);
        if (!image.isNull()) images.push_back(std::move(image));
    }
    // Sorted largest width first, as HICON__::Pixmap expects.
    std::sort(images.begin(), images.end(),
              [](const QImage& a, const QImage& b) { return a.width() > b.width(); });
    return images;
}

HINSTANCE Module() {
    // A single static object; its address serves as the module handle.
    static HINSTANCE__ module;
    return &module;
}

DrawIconObserver SetDrawIconObserver(DrawIconObserver observer) {
    // Returns the previous observer, so a test can restore it; passing an empty function removes
    // observation.
    return std::exchange(Observer(), std::move(observer));
}

}  // namespace kovra::platform

using namespace kovra::platform;

QPixmap HICON__::Pixmap(int size, qreal devicePixelRatio) const {
    if (images.empty()) return {};
    // The target size in device pixels, at least 1.
    const int pixels = std::max(1, qRound(size * devicePixelRatio));
    // The smallest image that is at least as large, scaled down smoothly.
    const QImage* source = &images.front();
    for (const QImage& image : images) {
        // The images run largest first, so the last one that is wide enough is the smallest such.
        // If none is wide enough, the largest is scaled up. For images of 256, 48 and 32 with size
        // 32 at ratio 1.5, the target is 48 and the 48-pixel image is used unscaled.
        if (image.width() >= pixels) source = &image;
    }
    QImage scaled = source->width() == pixels ? *source
                                              : source->scaled(pixels, pixels, Qt::KeepAspectRatio,
                                                               Qt::SmoothTransformation);
    QPixmap pixmap = QPixmap::fromImage(scaled);
    // The ratio makes the pixmap paint at size logical pixels.
    pixmap.setDevicePixelRatio(devicePixelRatio);
    return pixmap;
}

QIcon HICON__::Icon() const {
    QIcon icon;
    // Every image is added, so Qt can pick a size for each use.
    for (const QImage& image : images) icon.addPixmap(QPixmap::fromImage(image));
    return icon;
}

// Only a null name (this program) yields a module.
HINSTANCE GetModuleHandleW(LPCWSTR moduleName) { return moduleName ? nullptr : Module(); }

HICON LoadIconW(HINSTANCE instance, LPCWSTR name) {
    // Only the program's own icons; Windows' stock icons are not provided.
    if (!instance || !IS_INTRESOURCE(name)) return nullptr;
    // The id is carried in the pointer's value, as made by MAKEINTRESOURCE.
    const auto id = static_cast<UINT>(reinterpret_cast<UINT_PTR>(name));
    auto& cache = IconCache();
    // Repeated loads of one id return the same handle.
    if (auto it = cache.find(id); it != cache.end()) return it->second.get();
    const IconResource* resource = FindIconResource(id);
    if (!resource) return nullptr;
    auto icon = std::make_unique<HICON__>();
    icon->images = ParseIconFile(resource->data.data(), resource->data.size());
    // A failed parse caches nothing, so a later call tries again.
    if (icon->images.empty()) return nullptr;
    // The clean-up routine is registered only once, with the first icon cached.
    if (cache.empty()) {
        // Pixmaps must go before the application object does.
        qAddPostRoutine([] { IconCache().clear(); });
    }
    HICON handle = icon.get();
    cache.emplace(id, std::move(icon));
    return handle;
}

// Frees nothing: loaded icons belong to the cache until the post routine clears it.
BOOL DestroyIcon(HICON icon) { return icon ? TRUE : FALSE; }

HDC BeginPaint(HWND hWnd, PAINTSTRUCT* paint) {
    if (!IsWindow(hWnd) || !hWnd->Widget() || !paint) return nullptr;
    QWidget* widget = hWnd->Widget();
    auto* dc = new HDC__;
    dc->window = hWnd;
    // m_inPaint tells whether a paint event for this window is under way.
    if (hWnd->m_inPaint) {
        dc->painter.begin(widget);
    } else {
        // Outside a paint event nothing reaches the screen, as with an
        // empty update region on Windows; the drawing goes to a scratch image.
        dc->scratch =
            QImage(widget->size().expandedTo(QSize(1, 1)), QImage::Format_ARGB32_Premultiplied);
        dc->scratch.fill(Qt::transparent);
        dc->painter.begin(&dc->scratch);
    }
    *paint = PAINTSTRUCT{};
    paint->hdc = dc;
    paint->fErase = FALSE;
    // The paint rectangle is always the whole widget, and no erase is requested.
    paint->rcPaint = RECT{0, 0, widget->width(), widget->height()};
    return dc;
}

BOOL EndPaint(HWND, const PAINTSTRUCT* paint) {
    if (!paint || !paint->hdc) return FALSE;
    HDC dc = paint->hdc;
    // The painter must end before the context, and any scratch image, is deleted.
    if (dc->painter.isActive()) dc->painter.end();
    delete dc;
    return TRUE;
}

BOOL DrawIcon(HDC hdc, int x, int y, HICON icon) {
    if (!hdc || !icon) return FALSE;
    // The observer sees every call with valid handles, even when nothing is drawn.
    if (Observer()) Observer()(hdc, x, y, icon);
    if (!hdc->painter.isActive()) return FALSE;
    // Drawn at the system icon size, with the pixmap built for the larger side at the device's
    // pixel ratio (1 without a device).
    const int cx = GetSystemMetrics(SM_CXICON);
    const int cy = GetSystemMetrics(SM_CYICON);
    const qreal dpr = hdc->painter.device() ? hdc->painter.device()->devicePixelRatioF() : 1.0;
    hdc->painter.drawPixmap(QRect(x, y, cx, cy), icon->Pixmap(std::max(cx, cy), dpr));
    return TRUE;
}

BOOL AppendMenuW(HMENU menu, UINT flags, UINT_PTR idNewItem, LPCWSTR newItem) {
    if (!menu) return FALSE;
    if (!(flags & MF_SEPARATOR) && !newItem) return FALSE;
    // Separators are stored with id 0 and no text, and item text is copied.
    menu->items.push_back({flags, (flags & MF_SEPARATOR) ? 0 : idNewItem,
                           (flags & MF_SEPARATOR) ? std::u16string() : std::u16string(newItem)});
    return TRUE;
}

int GetMenuItemCount(HMENU menu) { return menu ? static_cast<int>(menu->items.size()) : -1; }

namespace {
const HMENU__::Item* FindItem(HMENU menu, UINT item, UINT flags) {
    if (!menu) return nullptr;
    // By position counts separators too. By command skips them and returns the first item with
    // that id.
    if (flags & MF_BYPOSITION) return item < menu->items.size() ? &menu->items[item] : nullptr;
    for (const auto& i : menu->items) {
        if (!(i.flags & MF_SEPARATOR) && i.id == item) return &i;
    }
    return nullptr;
}
}  // namespace

UINT GetMenuItemID(HMENU menu, int pos) {
    // Out of range yields (UINT)−1; a separator yields its stored 0.
    if (!menu || pos < 0 || static_cast<std::size_t>(pos) >= menu->items.size())
        return static_cast<UINT>(-1);
    return static_cast<UINT>(menu->items[static_cast<std::size_t>(pos)].id);
}

UINT GetMenuState(HMENU menu, UINT item, UINT flags) {
    const HMENU__::Item* i = FindItem(menu, item, flags);
    // Only the separator, grayed, disabled and checked bits are reported, or (UINT)−1 when no item
    // matches.
    return i ? (i->flags & (MF_SEPARATOR | MF_GRAYED | MF_DISABLED | MF_CHECKED))
             : static_cast<UINT>(-1);
}

int GetMenuStringW(HMENU menu, UINT item, LPWSTR buffer, int maxCount, UINT flags) {
    const HMENU__::Item* i = FindItem(menu, item, flags);
    if (!i) return 0;
    // Without a buffer, the full length is returned. Otherwise the text is cut to maxCount − 1
    // characters and terminated.
    if (!buffer || maxCount <= 0) return static_cast<int>(i->text.size());
    const auto n = std::min(i->text.size(), static_cast<std::size_t>(maxCount - 1));
    std::copy_n(i->text.data(), n, buffer);
    buffer[n] = 0;
    return static_cast<int>(n);
}

int LoadStringW(HINSTANCE, UINT id, LPWSTR buffer, int bufferMax) {
    const StringResource* resource = FindStringResource(id);
    // The instance argument is unused. Without a usable buffer, nothing is written and 0 is
    // returned.
    if (!buffer || bufferMax <= 0) return 0;
    if (!resource || !resource->text) {
        // A missing string leaves an empty, terminated buffer.
        buffer[0] = 0;
        return 0;
    }
    const std::u16string_view text(resource->text);
    // The string is cut to bufferMax − 1 characters, and the count copied is returned.
    const auto n = std::min(text.size(), static_cast<std::size_t>(bufferMax - 1));
    std::copy_n(text.data(), n, buffer);
    buffer[n] = 0;
    return static_cast<int>(n);
}
