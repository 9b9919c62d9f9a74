// SPDX-License-Identifier: GPL-3.0-or-later
// A wide string in MFC's terms, over std::u16string.
// LoadString is in CString.cpp (both systems: the resource registry holds
// the string table), the rest inline.
#pragma once

#include <string>
#include <string_view>

#include "WinUser.h"

class CString {
public:
    CString() = default;
    CString(const char16_t* text) : m_text(text ? text : u"") {}  // NOLINT: implicit as in MFC
    explicit CString(std::u16string text) : m_text(std::move(text)) {}

    // Loads string resource id; FALSE (and an empty string) when absent.
    BOOL LoadString(UINT id);

    bool IsEmpty() const { return m_text.empty(); }
    int GetLength() const { return static_cast<int>(m_text.size()); }
    void Empty() { m_text.clear(); }
    operator const char16_t*() const { return m_text.c_str(); }  // NOLINT: implicit as in MFC
    const std::u16string& str() const { return m_text; }

    CString& operator=(const char16_t* text) {
        m_text = text ? text : u"";
        return *this;
    }
    CString& operator+=(std::u16string_view text) {
        m_text += text;
        return *this;
    }
    bool operator==(const CString& other) const { return m_text == other.m_text; }

private:
    std::u16string m_text;
};
