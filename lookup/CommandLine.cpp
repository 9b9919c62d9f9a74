// SPDX-License-Identifier: GPL-3.0-or-later
// The command line's dispatch: the options checked against each other, the
// endpoint, the key and the batch's list made ready, then one of --query,
// --batch, --history or --scan run, or the window let go on.
#include "CommandLine.h"

#include <algorithm>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "ApplyEndpointSetting.h"
#include "CommandLineMessages.h"
#include "CommandLineOptions.h"
#include "Encoding.h"
#include "HelpText.h"
#include "IdentifierList.h"
#include "InputFile.h"
#include "KeyFile.h"
#include "KovraVersion.h"
#include "OutputFile.h"
#include "Picture.h"
#include "RunBatch.h"
#include "RunHistory.h"
#include "RunQuery.h"
#include "RunScan.h"
#include "ScanOutput.h"
#include "ServiceEndpoint.h"
#include "Settings.h"
#include "StartUp.h"
#include "UserFolder.h"

namespace kovra {
namespace {

using namespace cli;

// Upper bound of --jobs; the range 1 to 8 is quoted in its usage error.
constexpr int kMaxJobs = 8;

// Validation runs in a fixed order. Parsing comes first, then repeated options, then --help and
// --version. The user folder is entered next, then --endpoint and --cafile are checked. Only after
// that does a mode (--scan, --history, --query or --batch, or the window) pick the options it
// accepts. Every refusal returns kExitUsage before anything is sent.
int Run(const std::vector<std::string>& arguments) {
    Options options;
    if (const std::string error = options.parse(arguments); !error.empty())
        return UsageError(error);
    // Only --scan takes arguments: its pictures.
    if (!options.positional().empty() && !options.isSet(Option::Scan))
        return UsageError("unexpected argument \"" + options.positional().front() + "\"");
    // An option counts as repeated when count is over one: "--jobs 2 --jobs 3" is refused here,
    // before any value is used.
    for (std::size_t i = 0; i < kOptionCount; ++i) {
        const auto option = static_cast<Option>(i);
        if (options.count(option) > 1)
            return UsageError(Options::Name(option) + " is given more than once");
    }
    // --help is checked before --version, so when both are given, only the help text is printed.
    if (options.isSet(Option::Help)) {
        std::fputs(HelpText().c_str(), stdout);
        return std::fflush(stdout) == 0 ? kExitAnswered : kExitWriteFailed;
    }
    if (options.isSet(Option::Version)) {
        std::puts(VersionText().c_str());
        return std::fflush(stdout) == 0 ? kExitAnswered : kExitWriteFailed;
    }
    // Before any file is read or named, as the desktop menu's launcher does
    // it: every relative name is then the user folder's. --scan refuses it
    // below, without making the folder.
    if (options.isSet(Option::UserFolder) && !options.isSet(Option::Scan)) {
        // The folder is entered before --cafile is checked below, so a relative --cafile name is
        // looked up in the user folder. Failing to enter it is only a warning.
        if (const os::UserFolderEntry entry = os::EnterUserFolder(); !entry.entered)
            Complain("warning: cannot use " +
                     (entry.folder.empty() ? std::string("the user folder") : entry.folder) + " (" +
                     entry.why + "); staying in the current folder");
    }

    // Checked before anything else happens, in the window's mode too.
    if (options.isSet(Option::Endpoint)) {
        const std::string url = options.value(Option::Endpoint);
        if (const std::string why = checkServiceEndpoint(url); !why.empty())
            return UsageError("refused endpoint \"" + shownServiceEndpoint(url) + "\": " + why);
    }
    if (options.isSet(Option::CaFile)) {
        if (const std::string why = checkCaFile(options.value(Option::CaFile)); !why.empty())
            return UsageError("refused --cafile: " + why);
    }

    // --scan allows only --endpoint, --cafile and --format beside it. Any other option, including
    // --user-folder, is a usage error.
    if (options.isSet(Option::Scan)) {
        for (std::size_t i = 0; i < kOptionCount; ++i) {
            const auto option = static_cast<Option>(i);
            if (option != Option::Scan && option != Option::Endpoint && option != Option::CaFile &&
                option != Option::Format && options.isSet(option))
                return UsageError(Options::Name(option) + " does not go with --scan");
        }
        if (options.positional().empty()) return UsageError("--scan needs a picture");
        // Without --format, the scan prints in lines; "text" is not accepted here as it is with
        // --history.
        ScanFormat format = ScanFormat::Lines;
        if (options.isSet(Option::Format)) {
            const std::string value = options.value(Option::Format);
            if (value != "csv" && value != "json")
                return UsageError("--format takes csv or json with --scan, not \"" + value + "\"");
            format = value == "csv" ? ScanFormat::Csv : ScanFormat::Json;
        }
        return RunScan(options.positional(), format);
    }

    const bool isQuery = options.isSet(Option::Query);
    const bool isBatch = options.isSet(Option::Batch);
    const bool isHistory = options.isSet(Option::History);
    if (isQuery && isBatch) return UsageError("--query and --batch exclude each other");
    if (isHistory && (isQuery || isBatch))
        return UsageError(std::string("--history and ") + (isQuery ? "--query" : "--batch") +
                          " exclude each other");
    // --history takes its own --format values, defaulting to text, and returns before the endpoint
    // and key are made ready.
    if (isHistory) {
        for (const Option option : {Option::Output, Option::KeyFile, Option::Jobs}) {
            if (options.isSet(option))
                return UsageError(Options::Name(option) + " does not go with --history");
        }
        std::string value = options.isSet(Option::Format) ? options.value(Option::Format) : "text";
        if (value != "text" && value != "json")
            return UsageError("--format takes text or json with --history, not \"" + value + "\"");
        return RunHistory(options.value(Option::History), value == "json");
    }
    // --scan and --history have already returned, so --format here can only belong to --batch.
    if (!isBatch && options.isSet(Option::Format))
        return UsageError("--format needs --batch, --scan or --history");
    if (!isBatch) {
        for (const Option option : {Option::Jobs, Option::SkipBadCheckDigit}) {
            if (options.isSet(option)) return UsageError(Options::Name(option) + " needs --batch");
        }
    }
    if (!isQuery && !isBatch) {
        for (const Option option : {Option::Output, Option::KeyFile, Option::ReusePaid}) {
            if (options.isSet(option))
                return UsageError(Options::Name(option) + " needs --query or --batch");
        }
    }

    // For --batch, csv is the default; --query never reaches this with --format set.
    bool json = false;
    if (options.isSet(Option::Format)) {
        const std::string value = options.value(Option::Format);
        if (value == "json")
            json = true;
        else if (value != "csv")
            return UsageError("--format takes csv or json, not \"" + value + "\"");
    }
    int jobCount = 1;
    // ParseNumber trims blanks and one leading '+'. So " 4 " gives 4, while "0", "9" or "4x" are
    // refused.
    if (options.isSet(Option::Jobs)) {
        const std::optional<int> number = ParseNumber(options.value(Option::Jobs));
        if (!number || *number < 1 || *number > kMaxJobs)
            return UsageError("--jobs takes a number from 1 to " + std::to_string(kMaxJobs));
        jobCount = *number;
    }
    // "-" means standard input for both options, and one stream cannot feed both.
    if (isBatch && options.isSet(Option::KeyFile) && options.value(Option::Batch) == "-" &&
        options.value(Option::KeyFile) == "-")
        return UsageError("--batch and --key-file cannot both read standard input");

    // Applied before the window check just below, so --endpoint and --cafile hold for the window's
    // lookups as well.
    if (options.isSet(Option::Endpoint))
        chooseServiceEndpointByOption(options.value(Option::Endpoint));
    if (options.isSet(Option::CaFile)) setExtraCaFile(options.value(Option::CaFile));
    // The window reads config.ini's address itself, and shows a refusal in
    // its result box.
    if (!isQuery && !isBatch) return platform::kGoOnToWindow;

    // Read only for --query and --batch. The warning names the endpoint that stays in use.
    if (const std::string why = ApplyEndpointSetting(); !why.empty())
        Complain("warning: ignored the endpoint in ./config.ini: " + why + "; using " +
                 serviceEndpoint());

    std::string why;
    std::u16string key;
    // A --key-file replaces the stored key for this run only; otherwise the stored key is used,
    // which may be empty.
    if (options.isSet(Option::KeyFile)) {
        std::optional<std::u16string> read = ReadKeyFile(options.value(Option::KeyFile), why);
        if (!read) return UsageError("refused --key-file: " + why);
        key = std::move(*read);
    } else {
        key = StoredKey();
    }

    std::optional<IdentifierList> list;
    if (isBatch) {
        const std::string name = options.value(Option::Batch);
        const std::string shown = name == "-" ? "standard input" : name;
        // A picture may be larger than a list.
        std::optional<std::string> bytes = ReadInput(name, kMaxPictureBytes, why);
        if (!bytes) return UsageError("refused --batch: " + why);
        list = ParseIdentifierList(*bytes);
        // A picture is tried only when the bytes are not text and IsPictureFile recognises them;
        // text that looks like anything else stays a text list.
        if (list->status == IdentifierList::Status::NotText && IsPictureFile(*bytes)) {
            const PictureScan scan = ScanPicture(*bytes);
            if (scan.status == PictureScan::Status::TooLarge)
                return UsageError("refused --batch: " + shown + " is larger than " +
                                  std::to_string(kMaxPictureSide) + " x " +
                                  std::to_string(kMaxPictureSide) + " pixels");
            if (scan.status == PictureScan::Status::NoReader)
                return UsageError("refused --batch: " + shown + " is a picture, and " +
                                  kNoBarcodeReader);
            if (scan.status == PictureScan::Status::NotPicture)
                return UsageError("refused --batch: " + shown + " is a broken picture");
            if (scan.identifiers.empty())
                return UsageError("refused --batch: no barcode with an IMEI or serial number in " +
                                  shown);
            // The parsed list is replaced by a fresh one holding the scanned identifiers. More
            // than kMaxBatchIdentifiers of them are refused just as a list would be.
            list = IdentifierList{};
            // The cap of a list holds for the identifiers of a picture too.
            if (scan.identifiers.size() > kMaxBatchIdentifiers)
                list->status = IdentifierList::Status::TooMany;
            else
                list->identifiers = scan.identifiers;
        } else if (bytes->size() > kMaxBatchFileBytes) {
            return UsageError("refused --batch: " + shown + " is larger than " +
                              std::to_string(kMaxBatchFileBytes) + " bytes");
        }
        // These refusals come after the picture branch, so the TooMany set there is reported by
        // the same message as a long text list.
        if (list->status == IdentifierList::Status::NotText)
            return UsageError("refused --batch: " + shown +
                              " is not text (UTF-8, or UTF-16 with a byte-order mark)");
        if (list->status == IdentifierList::Status::TooMany)
            return UsageError("refused --batch: " + shown + " holds more than " +
                              std::to_string(kMaxBatchIdentifiers) + " identifiers");
    }

    const bool reusePaid = options.isSet(Option::ReusePaid);
    OutputFile out;
    // An empty --output value is passed on as given; whether a key is present also goes to open.
    if (!out.open(options.value(Option::Output), !key.empty(), why))
        return UsageError("refused --output: " + why);
    // --query runs a single lookup; otherwise the batch runs with the list parsed above, which is
    // always present when isBatch is set.
    if (isQuery) return RunQuery(options.value(Option::Query), key, reusePaid, out);
    return RunBatch(*list, key, jobCount, json, reusePaid, options.isSet(Option::SkipBadCheckDigit),
                    out);
}

}  // namespace

std::string VersionText() { return std::string("kovra ") + KOVRA_VERSION; }

int RunCommandLine(const std::vector<std::string>& arguments) { return Run(arguments); }

int RunCommandLine(int argc, char** argv) {
    // std::min(argc, 1) skips argv[0] when it exists; with argc 0 the list is empty instead of
    // starting past the end.
    return Run(std::vector<std::string>(argv + std::min(argc, 1), argv + argc));
}

}  // namespace kovra
