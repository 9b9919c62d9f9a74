// SPDX-License-Identifier: GPL-3.0-or-later
#include "ScanOutput.h"

#include "CsvField.h"
#include "JsonText.h"

namespace kovra {

std::string ScanHeader(ScanFormat format) {
    return format == ScanFormat::Csv ? "picture,identifier\r\n" : "";
}

std::string ScanRecord(ScanFormat format, std::string_view picture, std::string_view identifier) {
    switch (format) {
        case ScanFormat::Csv:
            // CsvField quotes a picture name that holds a comma, a quote or a line break, and each
            // record ends in CR LF as the header does.
            return CsvField(picture) + "," + CsvField(identifier) + "\r\n";
        case ScanFormat::Json:
            return "{\"picture\":" + JsonString(picture) +
                   ",\"identifier\":" + JsonString(identifier) + "}\n";
        case ScanFormat::Lines:
            break;
    }
    // Lines, and any value not handled in the switch, gets the identifier alone, without the
    // picture's name.
    return std::string(identifier) + "\n";
}

}  // namespace kovra
