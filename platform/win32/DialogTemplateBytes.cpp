// SPDX-License-Identifier: GPL-3.0-or-later
#include "DialogTemplateBytes.h"

#include <string_view>

namespace kovra::platform::win32 {
namespace {

// Values of the template format, spelled here so that the layout builds
// without <windows.h>.
constexpr DWORD kDsSetFont = 0x40;
// A static's type sits in its style's low five bits; an item whose masked style equals kSsIcon is
// an icon static.
constexpr DWORD kStaticTypeMask = 0x1F;
constexpr DWORD kSsIcon = 0x03;
// In the template a 0xFFFF unit says the next unit is a number (an ordinal) rather than text.
constexpr WORD kOrdinal = 0xFFFF;

// The dialog manager's own classes go by number, as resource compilers
// write them.
struct PredefinedClass {
    std::u16string_view name;
    WORD atom;
};
// Class names match whatever their ASCII case, so "BUTTON" is written as ordinal 0x0080, while an
// unknown name is written as text.
constexpr PredefinedClass kPredefined[] = {
    {u"button", 0x0080},  {u"edit", 0x0081},      {u"static", 0x0082},
    {u"listbox", 0x0083}, {u"scrollbar", 0x0084}, {u"combobox", 0x0085},
};

// Only a's capitals are folded, so lower must already be lowercase for a match.
bool SameName(std::u16string_view a, std::u16string_view lower) {
    if (a.size() != lower.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char16_t c = a[i];
        if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
        if (c != lower[i]) return false;
    }
    return true;
}

class Writer {
public:
    void Word(WORD value) { m_units.push_back(value); }
    // Low word first, as the template is little-endian: 0x00010002 is written as 0x0002, then
    // 0x0001.
    void Dword(DWORD value) {
        Word(static_cast<WORD>(value & 0xFFFF));
        Word(static_cast<WORD>(value >> 16));
    }
    void Short(short value) { Word(static_cast<WORD>(value)); }
    void Text(const char16_t* text) {
        // A null text writes only the terminating 0, as an empty string does.
        for (const char16_t* c = text; c && *c; ++c) Word(*c);
        Word(0);
    }
    void Ordinal(WORD id) {
        Word(kOrdinal);
        Word(id);
    }
    void AlignToDword() {
        // The units start at zero and each is two bytes, so an even count is a 32-bit boundary.
        if (m_units.size() % 2 != 0) Word(0);
    }
    void Class(const char16_t* name) {
        const std::u16string_view view = name ? name : u"";
        for (const PredefinedClass& predefined : kPredefined) {
            if (SameName(view, predefined.name)) return Ordinal(predefined.atom);
        }
        Text(name);
    }
    // Leaves the writer empty, so it is called once, at the end.
    std::vector<WORD> Take() { return std::move(m_units); }

private:
    std::vector<WORD> m_units;
};

void WriteItem(Writer& out, const DialogItem& item) {
    // The fields that follow are in DLGITEMTEMPLATEEX's order, from the help id to the creation
    // data's size.
    out.AlignToDword();
    out.Dword(0);  // help id
    out.Dword(item.exStyle);
    out.Dword(item.style);
    out.Short(item.x);
    out.Short(item.y);
    out.Short(item.cx);
    out.Short(item.cy);
    out.Dword(static_cast<DWORD>(item.id));
    out.Class(item.windowClass);
    // E.g. a "Static" item with style 0x50000003 (masked: 3) and iconId 101 gets 0xFFFF, 101 as
    // its title instead of its text.
    const bool icon = SameName(item.windowClass ? item.windowClass : u"", u"static") &&
                      (item.style & kStaticTypeMask) == kSsIcon && item.iconId != 0;
    if (icon)
        out.Ordinal(static_cast<WORD>(item.iconId));
    else
        out.Text(item.text);
    out.Word(0);  // no creation data
}

}  // namespace

std::vector<WORD> DialogTemplateBytes(const DialogTemplate& dialog) {
    const bool font = dialog.typeface != nullptr;
    Writer out;
    out.Word(1);         // version
    out.Word(kOrdinal);  // the extended template's signature
    out.Dword(0);        // help id
    out.Dword(dialog.exStyle);
    // The font block is read after the caption only when DS_SETFONT is set, so the flag and the
    // block go together.
    out.Dword(font ? dialog.style | kDsSetFont : dialog.style);
    // More than 65535 items would wrap this count.
    out.Word(static_cast<WORD>(dialog.items.size()));
    out.Short(dialog.x);
    out.Short(dialog.y);
    out.Short(dialog.cx);
    out.Short(dialog.cy);
    out.Word(0);  // no menu
    out.Word(0);  // the dialog manager's own class
    out.Text(dialog.caption);
    if (font) {
        out.Word(dialog.pointSize);
        out.Word(dialog.weight);
        // Italic in the low byte, the charset in the high one: italic 1 with charset 0 gives
        // 0x0001.
        out.Word(static_cast<WORD>(dialog.italic | (dialog.charset << 8)));
        out.Text(dialog.typeface);
    }
    // WriteItem pads before each item, so the caption and typeface need no padding here.
    for (const DialogItem& item : dialog.items) WriteItem(out, item);
    return out.Take();
}

}  // namespace kovra::platform::win32
