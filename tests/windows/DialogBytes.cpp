// SPDX-License-Identifier: GPL-3.0-or-later
#include "DialogBytes.h"

#include <cstdint>

namespace kovra::wintest {

namespace {

// Builds the template as 16-bit words. A DWORD is stored low word first, so 0x00010002 becomes
// 0x0002 and then 0x0001.
class Writer {
public:
    void Word(WORD w) { m_words.push_back(w); }
    void Dword(DWORD d) {
        Word(LOWORD(d));
        Word(HIWORD(d));
    }
    void Short(short s) { Word(static_cast<WORD>(s)); }
    // A string field: the text with its terminator, or an empty one.
    void Text(const char16_t* text) {
        if (text) {
            for (const char16_t* p = text; *p; ++p) Word(static_cast<WORD>(*p));
        }
        Word(0);
    }
    // In the ordinal form, a 0xFFFF word takes the place of a string and is followed by the
    // number.
    void Ordinal(WORD ordinal) {
        Word(0xFFFF);
        Word(ordinal);
    }
    // The words start at an aligned buffer, so an odd count means the next word would be off a
    // DWORD boundary; one zero word pads it.
    void AlignDword() {
        if (m_words.size() % 2) Word(0);
    }
    std::vector<WORD> Take() { return std::move(m_words); }

private:
    std::vector<WORD> m_words;  // WORD units: the template's alignment unit
};

}  // namespace

// Fields are written in DLGTEMPLATEEX order. When items are left out, the item count is written as
// 0 so the count matches what follows.
std::vector<WORD> DialogBytes(const DialogTemplate& dialog, WithItems items, bool hidden) {
    Writer w;
    const bool withItems = items == WithItems::Yes;
    DWORD style = dialog.style;
    if (hidden) style &= ~static_cast<DWORD>(WS_VISIBLE);
    w.Word(1);       // dlgVer
    w.Word(0xFFFF);  // signature: extended template
    w.Dword(0);      // helpID
    w.Dword(dialog.exStyle);
    w.Dword(style);
    w.Word(withItems ? static_cast<WORD>(dialog.items.size()) : 0);
    w.Short(dialog.x);
    w.Short(dialog.y);
    w.Short(dialog.cx);
    w.Short(dialog.cy);
    w.Word(0);  // no menu
    w.Word(0);  // the default dialog class
    w.Text(dialog.caption);
    // The font block exists only when the style asks for a font. Clearing WS_VISIBLE does not
    // affect this test.
    if (style & (DS_SETFONT | DS_SHELLFONT)) {
        w.Word(dialog.pointSize);
        w.Word(dialog.weight);
        // italic goes in the low byte and charset in the high byte: italic 1 with charset 1 gives
        // 0x0101.
        w.Word(static_cast<WORD>(dialog.italic | (dialog.charset << 8)));
        w.Text(dialog.typeface);
    }
    if (!withItems) return w.Take();
    for (const DialogItem& item : dialog.items) {
        // Every item must start on a DWORD boundary, including the first one after the header's
        // strings.
        w.AlignDword();
        w.Dword(0);  // helpID
        w.Dword(item.exStyle);
        w.Dword(item.style);
        w.Short(item.x);
        w.Short(item.y);
        w.Short(item.cx);
        w.Short(item.cy);
        w.Dword(static_cast<DWORD>(item.id));
        w.Text(item.windowClass);
        // An item with an icon names it by ordinal in place of its text.
        if (item.iconId != 0) {
            w.Ordinal(static_cast<WORD>(item.iconId));
        } else {
            w.Text(item.text);
        }
        w.Word(0);  // no creation data
    }
    return w.Take();
}

}  // namespace kovra::wintest
