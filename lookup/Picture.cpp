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

// The barcodes, found by a child process: whatever the library does with a
// hostile picture (an assertion that aborts, a crash, endless work), this
// process and the dialog's unsaved results live on. The child gets a copy
// of the picture for free (fork), is bounded in processor time and by the
// clock, and hands back each barcode as top, left, length and UTF-8 text.
// False when it did not end well.
bool ReadBarcodesApart(const platform::GrayPicture& picture, std::vector<Found>& found) {
    constexpr int kCpuSeconds = 20;
    constexpr int kWallMillis = 30000;
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return false;
    const pid_t pid = ::fork();
    if (pid < 0) {
        ::close(fds[0]);
        ::close(fds[1]);
        return false;
    }
    if (pid == 0) {
        ::close(fds[0]);
        const rlimit cpu{kCpuSeconds, kCpuSeconds};
        ::setrlimit(RLIMIT_CPU, &cpu);
        if (void (*fault)() = g_faultForTesting.load()) fault();
        bool ok = true;
        for (const Found& f : ReadBarcodesHere(picture)) {
            const std::string text = ToUtf8(f.text);
            const std::int32_t head[3] = {f.top, f.left, static_cast<std::int32_t>(text.size())};
            ok = ok && WriteAll(fds[1], head, sizeof head) &&
                 WriteAll(fds[1], text.data(), text.size());
        }
        ::_exit(ok ? 0 : 1);
    }
    ::close(fds[1]);
    std::string bytes;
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
        bytes.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fds[0]);
    if (timedOut) ::kill(pid, SIGKILL);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (timedOut || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return false;
    for (std::size_t at = 0; at < bytes.size();) {
        std::int32_t head[3];
        if (bytes.size() - at < sizeof head) return false;
        std::memcpy(head, bytes.data() + at, sizeof head);
        at += sizeof head;
        const auto length = static_cast<std::size_t>(head[2]);
        if (head[2] < 0 || bytes.size() - at < length) return false;
        found.push_back({head[0], head[1], FromUtf8(bytes.substr(at, length))});
        at += length;
    }
    return true;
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
    platform::GrayPicture picture;
    switch (platform::ReadGrayPicture(bytes, kMaxPictureSide, picture)) {
        case platform::PictureRead::Ok:
            break;
        case platform::PictureRead::NotPicture:
            scan.status = PictureScan::Status::NotPicture;
            return scan;
        case platform::PictureRead::TooLarge:
            scan.status = PictureScan::Status::TooLarge;
            return scan;
    }

    std::vector<Found> found;
    if (where == BarcodeReading::InProcess) {
        found = ReadBarcodesHere(picture);
    } else if (!ReadBarcodesApart(picture, found)) {
        scan.status = PictureScan::Status::NotPicture;
        return scan;
    }
    std::stable_sort(found.begin(), found.end(), [](const Found& a, const Found& b) {
        return a.top != b.top ? a.top < b.top : a.left < b.left;
    });
    for (Found& f : found) scan.texts.push_back(std::move(f.text));
    scan.identifiers = IdentifiersInTexts(scan.texts);
    return scan;
}

}  // namespace kovra
