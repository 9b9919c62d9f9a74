// SPDX-License-Identifier: GPL-3.0-or-later
// A phone's photo of a box label, 4000 x 3000 pixels (12 megapixels) as
// JPEG, the label (two Code 128 and a QR code) turned by 8 degrees on a
// noisy desk: the time to find its barcodes (ScanPicture: decoding and
// zxing-cpp), the time to decode the JPEG alone as the baseline, and the
// process's peak memory before and after. One thread.
//   picture_bench [runs]
#include <sys/resource.h>

#include <QBuffer>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QTransform>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "LabelPictures.h"
#include "Picture.h"
#include "PictureFile.h"
#include "TempDir.h"

namespace {

using Clock = std::chrono::steady_clock;

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

long PeakKiB() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

std::string MakePhoto(const kovra::test::TempDir& dir) {
    const std::string labelPath = (dir.Path() / "label.png").string();
    kovra::test::MakeBoxLabel(labelPath);
    QImage label(QString::fromStdString(labelPath));
    QImage photo(4000, 3000, QImage::Format_RGB32);
    std::mt19937 random(12);
    std::normal_distribution<double> noise(0.0, 10.0);
    for (int y = 0; y < photo.height(); ++y) {
        auto* row = reinterpret_cast<QRgb*>(photo.scanLine(y));
        for (int x = 0; x < photo.width(); ++x) {
            const int v = std::clamp(static_cast<int>(200 + noise(random)), 0, 255);
            row[x] = qRgb(v, v, v - 8);
        }
    }
    // The label fills about a third of the photo's height.
    const QImage turned = label.scaledToHeight(1100, Qt::SmoothTransformation)
                              .convertToFormat(QImage::Format_ARGB32)
                              .transformed(QTransform().rotate(8), Qt::SmoothTransformation);
    {
        QPainter painter(&photo);
        painter.drawImage((photo.width() - turned.width()) / 2,
                          (photo.height() - turned.height()) / 2, turned);
    }
    QByteArray jpeg;
    QBuffer buffer(&jpeg);
    buffer.open(QIODevice::WriteOnly);
    photo.save(&buffer, "JPEG", 85);
    return std::string(jpeg.constData(), static_cast<std::size_t>(jpeg.size()));
}

}  // namespace

int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QGuiApplication app(argc, argv);
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
    kovra::test::TempDir dir("kovra-picture-bench");
    const std::string photo = MakePhoto(dir);
    const long peakBefore = PeakKiB();

    std::vector<double> decode;
    std::vector<double> scan;
    std::size_t found = 0;
    for (int i = 0; i < runs; ++i) {
        kovra::platform::GrayPicture gray;
        Clock::time_point t = Clock::now();
        kovra::platform::ReadGrayPicture(photo, kovra::kMaxPictureSide, gray);
        decode.push_back(Ms(Clock::now() - t));
        t = Clock::now();
        const kovra::PictureScan result = kovra::ScanPicture(photo);
        scan.push_back(Ms(Clock::now() - t));
        found = result.identifiers.size();
    }
    const double d = Median(decode);
    const double s = Median(scan);
    std::printf("photo: 4000 x 3000 JPEG, %zu bytes; %d runs; identifiers found: %zu of 4\n",
                photo.size(), runs, found);
    std::printf("decoding the JPEG alone (baseline): %8.1f ms\n", d);
    std::printf("finding the barcodes (ScanPicture): %8.1f ms  (%.1f x the decoding)\n", s,
                d > 0 ? s / d : 0.0);
    std::printf("peak memory: %ld KiB before, %ld KiB after (+%ld KiB)\n", peakBefore, PeakKiB(),
                PeakKiB() - peakBefore);
    return found == 4 ? 0 : 1;
}
