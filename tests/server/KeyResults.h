// SPDX-License-Identifier: GPL-3.0-or-later
// What a store's AddKey returns, as the tests compare it.
#pragma once

#include <cstdint>
#include <optional>

#include "DeviceStore.h"

namespace kovra::test {

// The credits the key holds after AddKey; nothing when AddKey failed.
inline std::optional<std::int64_t> CreditsAfter(const std::optional<server::KeyInfo>& key) {
    if (!key) return std::nullopt;
    return key->credits;
}

}  // namespace kovra::test
