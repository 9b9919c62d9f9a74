// SPDX-License-Identifier: GPL-3.0-or-later
#include "QueryTestSupport.h"

#include <algorithm>
#include <fstream>
#include <sstream>

#include "DialogTesting.h"
#include "Encoding.h"
#include "IniFile.h"
#include "ServiceEndpoint.h"

namespace kovra::test {

namespace fs = std::filesystem;

// Runs after every test: points the endpoint away from this test's server, then expects no
// unexpected dialog to have been counted and no top-level window to be left visible.
void QueryDialogTest::TearDown() {
    kovra::setServiceEndpointForTesting("");
    EXPECT_EQ(kovra::testing::TakeUnexpectedDialogCount(), 0);
    EXPECT_EQ(kovra::testing::VisibleTopLevelWindows(), 0) << "a window was left open";
}

void QueryDialogTest::AimAt(const std::string& endpoint) {
    kovra::setServiceEndpointForTesting(endpoint);
}

// Truncates or creates config.ini in m_dir, which is the current directory during the test, so
// this is the ".\config.ini" the dialog reads.
void QueryDialogTest::WriteSettings(const std::string& content) {
    std::ofstream(m_dir / "config.ini") << content;
}

// Read as the settings' own INI rules read it: the Linux build writes
// UTF-8, the Windows build's profile calls UTF-16LE.
std::optional<std::string> QueryDialogTest::StoredKey() const {
    std::u16string value;
    // Any result other than Found, whether from a missing file or a missing entry, gives nullopt.
    if (kovra::ReadIniValue(m_dir / "config.ini", u"Info", u"key", value) != kovra::IniRead::Found)
        return std::nullopt;
    return ToUtf8(value);
}

void Retype(HWND field, std::u16string_view text) {
    // Key presses carry only ASCII; other text comes whole, as an input
    // method commits it.
    const bool ascii = std::all_of(text.begin(), text.end(), [](char16_t c) { return c < 0x80; });
    // Empty text counts as ASCII, since all_of over nothing is true, so Retype(field, u"") clears
    // the field and types no keys.
    const std::u16string whole = ascii ? u"" : std::u16string(text);
    // For ASCII text this empties the field before typing; for other text it puts the whole string
    // in at once, and no keys follow.
    SetWindowTextW(field, AsWcstr(whole.c_str()));
    if (ascii) kovra::testing::TypeText(field, text);
}

std::pair<int, int> SelectionOf(HWND edit) {
    DWORD start = 0;
    DWORD end = 0;
    // EM_GETSEL writes both ends through the pointers; with no selection and the caret at 3, the
    // result is {3, 3}.
    SendMessageW(edit, EM_GETSEL, reinterpret_cast<WPARAM>(&start), reinterpret_cast<LPARAM>(&end));
    return {static_cast<int>(start), static_cast<int>(end)};
}

// The tags are matched as exact text, so a tag with attributes or another prefix is not found.
std::optional<std::string> ElementOf(const std::string& request, const std::string& name) {
    const std::string open = "<ns1:" + name + ">";
    const std::string close = "</ns1:" + name + ">";
    const std::size_t start = request.find(open);
    if (start == std::string::npos) return std::nullopt;
    // The search for the close tag starts after the open tag. For name "imei",
    // "<ns1:imei>35</ns1:imei>" gives "35", and "<ns1:imei></ns1:imei>" gives "".
    const std::size_t end = request.find(close, start + open.size());
    if (end == std::string::npos) return std::nullopt;
    return request.substr(start + open.size(), end - start - open.size());
}

}  // namespace kovra::test
