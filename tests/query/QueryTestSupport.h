// SPDX-License-Identifier: GPL-3.0-or-later
// Shared by the query command's tests: a temporary current directory (where
// ".\config.ini" lives), the default endpoint aimed at a test server, and
// readers for what a lookup left behind.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "TempDir.h"
#include "WinUser.h"

namespace kovra::test {

class QueryDialogTest : public ::testing::Test {
protected:
    void TearDown() override;

    // Aims Query's default endpoint, for this test only.
    void AimAt(const std::string& endpoint);
    void WriteSettings(const std::string& content);
    // The value of "key" in config.ini's section "Info"; nullopt when the
    // file or the entry is missing.
    std::optional<std::string> StoredKey() const;

    TempDir m_temp{"kovra-query"};
    const std::filesystem::path m_dir = m_temp.Path();  // the current directory meanwhile
    CurrentDirectory m_current{m_dir};
};

// Replaces a field's text the way a person would.
void Retype(HWND field, std::u16string_view text);
// The edit control's selection [start, end).
std::pair<int, int> SelectionOf(HWND edit);
// The content of the first <ns1:name> element of an HTTP request, as it is
// on the wire (still escaped); nullopt when there is no such element.
std::optional<std::string> ElementOf(const std::string& request, const std::string& name);

}  // namespace kovra::test
