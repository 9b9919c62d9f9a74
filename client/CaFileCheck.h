// SPDX-License-Identifier: GPL-3.0-or-later
// A file checked before it is trusted as an extra certificate authority.
// Implemented in CaFileCheck.cpp with TLS, CaFileCheckNoTls.cpp without.
#pragma once

#include <string>

namespace kovra {

// Why a file cannot serve as extra authority, in words; empty when it can
// (readable, and holding at least one PEM certificate). In CaFileCheck.cpp
// with TLS; a build without it refuses every file (CaFileCheckNoTls.cpp).
std::string checkCaFile(const std::string& path);

}  // namespace kovra
