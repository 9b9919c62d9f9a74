// SPDX-License-Identifier: GPL-3.0-or-later
#include "Picture.h"

#include <ZXing/BarcodeFormat.h>
#include <ZXing/DecodeHints.h>
#include <ZXing/ImageView.h>
#include <ZXing/ReadBarcode.h>
#include <ZXing/Result.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>

#include "Encoding.h"
#include "IdentifierList.h"
#include "PictureFile.h"

namespace kovra {

namespace {

// Where a barcode stands, for reading order: top to bottom, then left to
// right.
struct Found {
    int top;
    int left;
    std::u16string text;
};

std::atomic<void (*)()> g_faultForTesting{nullptr};

// The barcodes of the picture, found in this process.
std::vector<Found> ReadBarcodesHere(const platform::GrayPicture& picture) {
    ZXing::DecodeHints hints;
    hints.setFormats(ZXing::BarcodeFormat::Code128 | ZXing::BarcodeFormat::Code39 |
                     ZXing::BarcodeFormat::Code93 | ZXing::BarcodeFormat::EAN8 |
                     ZXing::BarcodeFormat::EAN13 | ZXing::BarcodeFormat::UPCA |
                     ZXing::BarcodeFormat::UPCE | ZXing::BarcodeFormat::ITF |
                     ZXing::BarcodeFormat::QRCode | ZXing::BarcodeFormat::DataMatrix |
                     ZXing::BarcodeFormat::PDF417);
    hints.setTryHarder(true);
    hints.setTryRotate(true);
    // zxing-cpp 1.4 ends the process on a failed assertion in its
    // downscaling path for some large photos; at full size the same
    // pictures decode, and the side limit bounds the work.
    hints.setTryDownscale(false);
    const ZXing::ImageView view(picture.pixels.data(), picture.width, picture.height,
                                ZXing::ImageFormat::Lum);
    std::vector<Found> found;
    for (const ZXing::Result& result : ZXing::ReadBarcodes(view, hints)) {
        if (!result.isValid()) continue;
        const ZXing::Position& at = result.position();
        int top = at[0].y;
        int left = at[0].x;
        for (int i = 1; i < 4; ++i) {
            top = std::min(top, at[i].y);
            left = std::min(left, at[i].x);
        }
        found.push_back({top, left, FromUtf8(result.text())});
    }
    return found;
}

bool WriteAll(int fd, const void* data, std::size_t size) {
    const char* at = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t n = ::write(fd, at, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        at += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

// The picture decoded and its barcodes found, in this process.
PictureScan::Status ScanHere(std::string_view bytes, std::vector<Found>& found) {
    platform::GrayPicture picture;
    switch (platform::ReadGrayPicture(bytes, kMaxPictureSide, picture)) {
        case platform::PictureRead::Ok:
            break;
        case platform::PictureRead::NotPicture:
            return PictureScan::Status::NotPicture;
        case platform::PictureRead::TooLarge:
            return PictureScan::Status::TooLarge;
    }
    found = ReadBarcodesHere(picture);
    return PictureScan::Status::Ok;
}

// The picture decoded and its barcodes found by a child process: whatever
// Qt's image readers or the barcode library do with a hostile picture (an
// assertion that aborts, a crash, endless work, complaints on standard
// error), this process and the dialog's unsaved results live on, and the
// memory a large picture takes to decode is the child's. The child gets a
// copy of the bytes for free (fork), is bounded in processor time and by
// the clock, and hands back the picture's status, then each barcode as top,
// left, length and UTF-8 text. A child that did not end well leaves a
// broken picture.
PictureScan::Status ScanApart(std::string_view bytes, std::vector<Found>& found) {
    constexpr int kCpuSeconds = 20;
    constexpr int kWallMillis = 30000;
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return PictureScan::Status::NotPicture;
    const pid_t pid = ::fork();
    if (pid < 0) {
        ::close(fds[0]);
        ::close(fds[1]);
        return PictureScan::Status::NotPicture;
    }
    if (pid == 0) {
        ::close(fds[0]);
        const rlimit cpu{kCpuSeconds, kCpuSeconds};
        ::setrlimit(RLIMIT_CPU, &cpu);
        platform::SilencePictureReaders();
        if (void (*fault)() = g_faultForTesting.load()) fault();
        std::vector<Found> mine;
        const auto status = static_cast<std::int32_t>(ScanHere(bytes, mine));
        bool ok = WriteAll(fds[1], &status, sizeof status);
        for (const Found& f : mine) {
            const std::string text = ToUtf8(f.text);
            const std::int32_t head[3] = {f.top, f.left, static_cast<std::int32_t>(text.size())};
            ok = ok && WriteAll(fds[1], head, sizeof head) &&
                 WriteAll(fds[1], text.data(), text.size());
        }
        ::_exit(ok ? 0 : 1);
    }
    ::close(fds[1]);
    std::string answer;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWallMillis);
    bool timedOut = false;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              deadline - std::chrono::steady_clock::now())
                              .count();
        if (left <= 0) {
            timedOut = true;
            break;
        }
        pollfd p{fds[0], POLLIN, 0};
        const int r = ::poll(&p, 1, static_cast<int>(std::min<long long>(left, 1000)));
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) break;
        if (r == 0) continue;
        char buffer[4096];
        const ssize_t n = ::read(fds[0], buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        answer.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fds[0]);
    if (timedOut) ::kill(pid, SIGKILL);
    int wait = 0;
    while (::waitpid(pid, &wait, 0) < 0 && errno == EINTR) {
    }
    if (timedOut || !WIFEXITED(wait) || WEXITSTATUS(wait) != 0)
        return PictureScan::Status::NotPicture;
    std::int32_t status = 0;
    if (answer.size() < sizeof status) return PictureScan::Status::NotPicture;
    std::memcpy(&status, answer.data(), sizeof status);
    if (status != static_cast<std::int32_t>(PictureScan::Status::Ok))
        return status == static_cast<std::int32_t>(PictureScan::Status::TooLarge)
                   ? PictureScan::Status::TooLarge
                   : PictureScan::Status::NotPicture;
    for (std::size_t at = sizeof status; at < answer.size();) {
        std::int32_t head[3];
        if (answer.size() - at < sizeof head) return PictureScan::Status::NotPicture;
        std::memcpy(head, answer.data() + at, sizeof head);
        at += sizeof head;
        const auto length = static_cast<std::size_t>(head[2]);
        if (head[2] < 0 || answer.size() - at < length) return PictureScan::Status::NotPicture;
        found.push_back({head[0], head[1], FromUtf8(answer.substr(at, length))});
        at += length;
    }
    return PictureScan::Status::Ok;
}

}  // namespace

void setBarcodeReaderFaultForTesting(void (*fault)()) { g_faultForTesting = fault; }

bool IsPictureFile(std::string_view bytes) { return platform::IsPicture(bytes); }

PictureScan ScanPicture(std::string_view bytes, BarcodeReading where) {
    PictureScan scan;
    if (bytes.size() > kMaxPictureBytes) {
        scan.status = PictureScan::Status::TooLarge;
        return scan;
    }
    std::vector<Found> found;
    scan.status =
        where == BarcodeReading::InProcess ? ScanHere(bytes, found) : ScanApart(bytes, found);
    if (scan.status != PictureScan::Status::Ok) return scan;
    std::stable_sort(found.begin(), found.end(), [](const Found& a, const Found& b) {
        return a.top != b.top ? a.top < b.top : a.left < b.left;
    });
    for (Found& f : found) scan.texts.push_back(std::move(f.text));
    scan.identifiers = IdentifiersInTexts(scan.texts);
    return scan;
}

}  // namespace kovra
