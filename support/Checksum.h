// SPDX-License-Identifier: GPL-3.0-or-later
// The identifier checksum carried in each query request. The table is the
// reflected CRC-32 (IEEE) table, but the update shifts left and indexes with
// the top byte, starting at 0 with no final XOR: the result is this
// protocol's own value, not CRC-32. The service computes it with this code.
#pragma once

#include <cstdint>
#include <string>

// Zero until built; read-only afterwards.
extern std::uint32_t CrcTable[256];

// Builds the table, once per process whoever calls it first; later calls,
// from any thread, do nothing.
void BuildCrcTable();

// Checksum of the bytes (the identifier's UTF-8 form, no terminator). Builds
// the table when nobody has yet, so no caller has to remember to.
std::uint32_t QueryChecksum(const std::string& bytes);
