// SPDX-License-Identifier: GPL-3.0-or-later
#include "RunScan.h"

#include <optional>

#include "CommandLine.h"
#include "CommandLineMessages.h"
#include "Encoding.h"
#include "InputFile.h"
#include "Picture.h"
#include "ShownText.h"
#include "Stream.h"

namespace kovra::cli {

int RunScan(const std::vector<std::string>& pictures, ScanFormat format) {
    bool unreadable = false;
    bool empty = false;
    const bool terminal = os::IsTerminal(stdout);
    std::string text = ScanHeader(format);
    for (const std::string& name : pictures) {
        std::string why;
        // ReadInput caps the read at kMaxPictureBytes, so an oversized file is refused here before
        // any decoding.
        const std::optional<std::string> bytes = ReadInput(name, kMaxPictureBytes, why);
        if (!bytes) {
            Complain("refused picture: " + why);
            unreadable = true;
            continue;
        }
        // "-" is standard input, and messages name it that way, while records keep the name as
        // given.
        const std::string shown = name == "-" ? "standard input" : name;
        const PictureScan scan = ScanPicture(*bytes);
        // Each refusal skips to the next picture with no records from this one; later pictures are
        // still scanned and their identifiers still printed.
        if (scan.status == PictureScan::Status::TooLarge) {
            Complain("refused picture: " + shown + " is larger than " +
                     std::to_string(kMaxPictureSide) + " x " + std::to_string(kMaxPictureSide) +
                     " pixels");
            unreadable = true;
            continue;
        }
        if (scan.status == PictureScan::Status::NoReader) {
            Complain("refused picture: " + shown + ": " + kNoBarcodeReader);
            unreadable = true;
            continue;
        }
        if (scan.status == PictureScan::Status::NotPicture) {
            Complain("refused picture: " + shown + " is not a picture (or a broken one)");
            unreadable = true;
            continue;
        }
        // A picture that decodes but yields no identifiers is only marked; unlike a refusal, it
        // still reaches the record loop, which writes nothing for it.
        if (scan.identifiers.empty()) {
            Complain("no barcode with an IMEI or serial number in " + shown);
            empty = true;
        }
        // A picture's name reaches a terminal as a message's text would.
        const std::string picture = terminal && format == ScanFormat::Csv ? Visible(name) : name;
        for (const std::u16string& identifier : scan.identifiers)
            text += ScanRecord(format, picture, ToUtf8(identifier));
    }
    // Every record is gathered first and written in one call, so nothing appears until all
    // pictures are scanned.
    std::fwrite(text.data(), 1, text.size(), stdout);
    // A write failure's status wins over both a refused file and an empty picture.
    if (const int status = FinishStandardOutput("identifiers"); status != kExitAnswered)
        return status;
    // A refused file outranks a picture without identifiers when both happen in one run.
    if (unreadable) return kExitUsage;
    return empty ? kExitServiceFailed : kExitAnswered;
}

}  // namespace kovra::cli
