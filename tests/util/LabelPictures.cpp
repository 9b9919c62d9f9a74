// SPDX-License-Identifier: GPL-3.0-or-later
#include "LabelPictures.h"

#include <QColor>
#include <QImage>
#include <QPainter>
#include <QTransform>

#include <algorithm>
#include <random>
#include <stdexcept>
#include <vector>

#include "ChildProcess.h"

namespace kovra::test {

namespace {

// Runs zint to draw one symbol at scale 3 with no text under it into path, then loads that file
// back as 32-bit RGB so every part shares one format when painted. path is overwritten on each
// call. Throws when zint cannot be found, when it exits non-zero (the message carries its output)
// or when Qt cannot load what it wrote.
QImage Zint(int symbology, const std::string& data, const std::filesystem::path& path) {
    const std::string zint = FindProgram("zint");
    if (zint.empty()) throw std::runtime_error("zint is not installed");
    const RunOutcome made = RunToEnd(zint, {"-b", std::to_string(symbology), "--scale=3",
                                            "--notext", "-d", data, "-o", path.string()});
    if (made.status != 0) throw std::runtime_error("zint failed: " + made.output);
    QImage image(QString::fromStdString(path.string()));
    if (image.isNull()) throw std::runtime_error("zint's picture does not load");
    return image.convertToFormat(QImage::Format_RGB32);
}

// Throws instead of returning false, so a picture that was not written fails the test at once.
void Save(const QImage& image, const std::filesystem::path& path) {
    if (!image.save(QString::fromStdString(path.string())))
        throw std::runtime_error("cannot save " + path.string());
}

// Symbology numbers passed to zint's -b option.
constexpr int kCode128 = 20;
constexpr int kQrCode = 58;
constexpr int kDataMatrix = 71;

}  // namespace

// Each part is first written to its own file beside path, then all are stacked one below the other
// with a margin of 60 around and between them. The width is the widest part plus both side
// margins; the height is the top margin plus each part's height and margin. For example, parts of
// 400x150, 500x150 and 300x300 give a 620 x 840 label.
void MakeBoxLabel(const std::filesystem::path& path) {
    const std::filesystem::path dir = path.parent_path();
    const std::vector<QImage> parts{
        Zint(kCode128, kLabelImei, dir / "part-imei.png"),
        Zint(kCode128, std::string("S") + kLabelSerial, dir / "part-serial.png"),
        Zint(kQrCode, std::string("IMEI2:") + kLabelSecondImei + "\nSN " + kLabelSecondSerial,
             dir / "part-qr.png")};
    constexpr int kMargin = 60;
    int width = 0;
    int height = kMargin;
    for (const QImage& part : parts) {
        width = std::max(width, part.width() + 2 * kMargin);
        height += part.height() + kMargin;
    }
    QImage label(width, height, QImage::Format_RGB32);
    label.fill(Qt::white);
    QPainter painter(&label);
    int y = kMargin;
    for (const QImage& part : parts) {
        painter.drawImage(kMargin, y, part);
        y += part.height() + kMargin;
    }
    // Painting must end before the label is saved; the part files can go because their pictures
    // are already held in memory.
    painter.end();
    for (const char* name : {"part-imei.png", "part-serial.png", "part-qr.png"})
        std::filesystem::remove(dir / name);
    Save(label, path);
}

// Loads source, turns it, lays it on a desk colour, shrinks it and adds noise; the result is the
// same on every run.
void MakePhotoOf(const std::filesystem::path& source, const std::filesystem::path& path) {
    QImage label(QString::fromStdString(source.string()));
    if (label.isNull()) throw std::runtime_error("cannot load " + source.string());
    label = label.convertToFormat(QImage::Format_RGB32);
    // Turned on a white desk, then smaller, as held by hand at a distance.
    QImage turned = label.transformed(QTransform().rotate(8), Qt::SmoothTransformation);
    QImage desk(turned.size(), QImage::Format_RGB32);
    desk.fill(QColor(235, 235, 228));
    {
        QPainter painter(&desk);
        painter.drawImage(0, 0, turned.convertToFormat(QImage::Format_ARGB32));
    }
    // Integer scaling to 60 %: 1001 x 851 becomes 600 x 510, so the exact sizes are given and the
    // aspect ratio is not kept.
    QImage photo = desk.scaled(desk.width() * 6 / 10, desk.height() * 6 / 10, Qt::IgnoreAspectRatio,
                               Qt::SmoothTransformation);
    // A fixed seed gives the same noise on every run. Each channel of each pixel gets its own draw
    // with standard deviation 12, truncated and clamped: red 250 plus a draw of 9.7 gives 259,
    // kept at 255.
    std::mt19937 random(19);
    std::normal_distribution<double> noise(0.0, 12.0);
    for (int y = 0; y < photo.height(); ++y) {
        // In a 32-bit RGB scan line each pixel is one QRgb, so the row is edited in place.
        auto* row = reinterpret_cast<QRgb*>(photo.scanLine(y));
        for (int x = 0; x < photo.width(); ++x) {
            const auto shift = [&](int v) {
                return std::clamp(static_cast<int>(v + noise(random)), 0, 255);
            };
            row[x] = qRgb(shift(qRed(row[x])), shift(qGreen(row[x])), shift(qBlue(row[x])));
        }
    }
    Save(photo, path);
}

// zint writes the bare symbol to path; the framed version then overwrites it, with a white border
// of 40 on each side.
void MakeDataMatrix(const std::string& text, const std::filesystem::path& path) {
    QImage symbol = Zint(kDataMatrix, text, path);
    QImage framed(symbol.width() + 80, symbol.height() + 80, QImage::Format_RGB32);
    framed.fill(Qt::white);
    {
        QPainter painter(&framed);
        painter.drawImage(40, 40, symbol);
    }
    Save(framed, path);
}

// Every symbol passes through one shared file, which is overwritten each time and removed once all
// are loaded. Cells are square: the largest side plus the margin. The sheet is always two cells
// wide, and there are half as many rows as symbols, rounded up. Five symbols of side 200 give
// cells of 260, three rows and a 580 x 840 sheet, with the fourth symbol at (320, 320). No texts
// give a blank 180 x 60 sheet.
void MakeQrSheet(const std::vector<std::string>& texts, const std::filesystem::path& path) {
    const std::filesystem::path part = path.parent_path() / "part-sheet.png";
    std::vector<QImage> symbols;
    for (const std::string& text : texts) symbols.push_back(Zint(kQrCode, text, part));
    std::filesystem::remove(part);
    constexpr int kMargin = 60;
    int side = 0;
    for (const QImage& symbol : symbols) side = std::max({side, symbol.width(), symbol.height()});
    const int cell = side + kMargin;
    const int rows = static_cast<int>((symbols.size() + 1) / 2);
    QImage sheet(kMargin + 2 * cell, kMargin + rows * cell, QImage::Format_RGB32);
    sheet.fill(Qt::white);
    QPainter painter(&sheet);
    for (std::size_t i = 0; i < symbols.size(); ++i)
        painter.drawImage(kMargin + static_cast<int>(i % 2) * cell,
                          kMargin + static_cast<int>(i / 2) * cell, symbols[i]);
    painter.end();
    Save(sheet, path);
}

// A smooth gradient: red rises with x and green with y, both repeating every 256 pixels, and blue
// is fixed. It needs no zint.
void MakeNoBarcode(const std::filesystem::path& path) {
    QImage picture(640, 480, QImage::Format_RGB32);
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x)
            picture.setPixel(x, y, qRgb(x % 256, y % 256, 128));
    Save(picture, path);
}

}  // namespace kovra::test
