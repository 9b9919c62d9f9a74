// SPDX-License-Identifier: GPL-3.0-or-later
// What the writer does the same on every system: a whole buffer replaced.
#include "AtomicFile.h"

namespace kovra::os {

std::error_code ReplaceFileAtomically(const std::filesystem::path& path, std::string_view bytes,
                                      const ReplaceRules& rules) {
    AtomicFileWriter writer;
    if (const std::error_code error = writer.Open(path, rules)) return error;
    if (const std::error_code error = writer.Write(bytes)) return error;
    return writer.Commit();
}

}  // namespace kovra::os
