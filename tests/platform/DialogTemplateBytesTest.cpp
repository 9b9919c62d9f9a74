// SPDX-License-Identifier: GPL-3.0-or-later
// The extended dialog template the Win32 layer hands to the dialog
// manager, read back field by field as the dialog manager reads it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "DialogTemplateBytes.h"

using kovra::platform::win32::DialogTemplateBytes;

namespace {

// Reads the template in the dialog manager's order.
class Reader {
public:
    // Keeps a reference to the vector, so the vector must outlive the Reader; every test binds it
    // to a named local. Positions count 16-bit units, not bytes.
    explicit Reader(const std::vector<WORD>& units) : m_units(units) {}

    // Each read goes through at(), so reading past the last unit throws std::out_of_range instead
    // of running off the vector.
    WORD Word() { return m_units.at(m_at++); }
    // Two units, low half first: units 0x0048 then 0x90C8 give 0x90C80048.
    DWORD Dword() {
        const DWORD low = Word();
        return low | (static_cast<DWORD>(Word()) << 16);
    }
    short Short() { return static_cast<short>(Word()); }
    // Reads up to a zero unit and consumes it; the zero is not part of the result, so a lone 0
    // gives an empty string.
    std::u16string Text() {
        std::u16string text;
        for (WORD w = Word(); w != 0; w = Word()) text.push_back(static_cast<char16_t>(w));
        return text;
    }
    // A name or a number: numbers come back as "#n".
    std::u16string NameOrOrdinal() {
        // A leading 0xFFFF marks a number held in the next unit, so 0xFFFF followed by 0x0080
        // reads as "#128"; anything else is read as zero-terminated text.
        if (m_units.at(m_at) == 0xFFFF) {
            ++m_at;
            const std::string number = "#" + std::to_string(Word());
            return std::u16string(number.begin(), number.end());
        }
        return Text();
    }
    // Rounds an odd unit index up to the next even one, which is a four-byte boundary from the
    // start of the vector; an even index stays put.
    void AlignToDword() { m_at += m_at % 2; }
    // True only when every unit has been consumed, so any padding after the last item makes it
    // false.
    bool AtEnd() const { return m_at == m_units.size(); }

private:
    const std::vector<WORD>& m_units;
    std::size_t m_at = 0;
};

// One extended item as read back; the help id is not kept because ReadOneItem only checks it is
// zero.
struct ReadItem {
    DWORD exStyle;
    DWORD style;
    short x, y, cx, cy;
    DWORD id;
    std::u16string windowClass;
    std::u16string text;
};

// Aligns first because each item starts on a four-byte boundary; the id is read as a full DWORD,
// so an item id of -1 comes back as 0xFFFFFFFF.
ReadItem ReadOneItem(Reader& in) {
    in.AlignToDword();
    ReadItem item{};
    EXPECT_EQ(in.Dword(), 0U);  // help id
    item.exStyle = in.Dword();
    item.style = in.Dword();
    item.x = in.Short();
    item.y = in.Short();
    item.cx = in.Short();
    item.cy = in.Short();
    item.id = in.Dword();
    item.windowClass = in.NameOrOrdinal();
    item.text = in.NameOrOrdinal();
    EXPECT_EQ(in.Word(), 0U);  // no creation data
    return item;
}

// The class names differ in case ("Static", "STATIC") yet both read back as "#130"; a null text
// with 128 in the ninth field reads back as "#128", while the progress bar's null text reads back
// empty; the second row's last value is its extended style.
constexpr DialogItem kItems[] = {
    {u"Button", 1, u"查询", 0x50010001, 283, 38, 50, 14},
    {u"Edit", 1002, u"", 0x50A10884, 7, 7, 252, 219, 0, 0x200},
    {u"Static", -1, nullptr, 0x50000003, 14, 14, 21, 20, 128},
    {u"SysLink", 1004, u"<a>Belmaro</a>", 0x50010000, 341, 208, 36, 11},
    {u"STATIC", -1, u"收费查询Key", 0x50020000, 264, 65, 40, 8},
    {u"msctls_progress32", 1012, nullptr, 0x50800000, 7, 31, 206, 10},
};

// The values from the third on are read back in this order: extended style, x, y, width, height,
// caption, point size, weight, italic, charset, typeface, then the items.
DialogTemplate Dialog(const char16_t* typeface, DWORD style) {
    return {102, style, 0x00040000, 0, 0,        425,   233, u"Kovra 苹果产品查询 By Belmaro",
            9,   0,     0,          1, typeface, kItems};
}

}  // namespace

TEST(DialogTemplateBytes, HeaderAndFontAreTheTables) {
    const std::vector<WORD> units = DialogTemplateBytes(Dialog(u"MS Shell Dlg", 0x90C80048));
    Reader in(units);
    EXPECT_EQ(in.Word(), 1U);       // version
    EXPECT_EQ(in.Word(), 0xFFFFU);  // extended
    EXPECT_EQ(in.Dword(), 0U);      // help id
    EXPECT_EQ(in.Dword(), 0x00040000U);
    EXPECT_EQ(in.Dword(), 0x90C80048U);
    // The item count is a single 16-bit unit, here 6.
    EXPECT_EQ(in.Word(), std::size(kItems));
    EXPECT_EQ(in.Short(), 0);
    EXPECT_EQ(in.Short(), 0);
    EXPECT_EQ(in.Short(), 425);
    EXPECT_EQ(in.Short(), 233);
    // An empty name is one zero unit, distinct from the 0xFFFF form.
    EXPECT_EQ(in.NameOrOrdinal(), u"");  // menu
    EXPECT_EQ(in.NameOrOrdinal(), u"");  // class
    EXPECT_EQ(in.Text(), u"Kovra 苹果产品查询 By Belmaro");
    EXPECT_EQ(in.Word(), 9U);  // points
    EXPECT_EQ(in.Word(), 0U);  // weight
    // Italic is the low byte and the charset the high byte of one unit, here 0 and 1.
    const WORD italicAndCharset = in.Word();
    EXPECT_EQ(italicAndCharset & 0xFF, 0U);
    EXPECT_EQ(italicAndCharset >> 8, 1U);
    EXPECT_EQ(in.Text(), u"MS Shell Dlg");
}

TEST(DialogTemplateBytes, ATypefaceSetsTheFontStyleAndNoneLeavesTheBlockOut) {
    // A table with a typeface but no DS_SETFONT still gets its font.
    const std::vector<WORD> withFont = DialogTemplateBytes(Dialog(u"MS Shell Dlg", 0x90C80000));
    Reader a(withFont);
    // Skips version, signature, help id and extended style so the next DWORD is the style; it
    // gains 0x40 because a typeface is given.
    a.Word(), a.Word(), a.Dword(), a.Dword();
    EXPECT_EQ(a.Dword(), 0x90C80040U);

    const std::vector<WORD> noFont = DialogTemplateBytes(Dialog(nullptr, 0x90C80000));
    Reader b(noFont);
    b.Word(), b.Word(), b.Dword(), b.Dword();
    EXPECT_EQ(b.Dword(), 0x90C80000U);
    // Skips the item count and four coordinates, then menu, class and caption.
    b.Word(), b.Short(), b.Short(), b.Short(), b.Short();
    b.NameOrOrdinal(), b.NameOrOrdinal(), b.Text();
    // The first item follows the caption at once.
    const ReadItem first = ReadOneItem(b);
    EXPECT_EQ(first.text, u"查询");
}

TEST(DialogTemplateBytes, ItemsInTableOrderOnDwordBoundaries) {
    struct Expected {
        const char16_t* windowClass;
        const char16_t* text;
        DWORD id;
    };
    // The dialog manager's own classes by number, others by name; an icon
    // static's text is its icon's id.
    const Expected expected[] = {
        {u"#128", u"查询", 1},
        {u"#129", u"", 1002},
        {u"#130", u"#128", 0xFFFFFFFF},
        {u"SysLink", u"<a>Belmaro</a>", 1004},
        {u"#130", u"收费查询Key", 0xFFFFFFFF},
        {u"msctls_progress32", u"", 1012},
    };
    const std::vector<WORD> units = DialogTemplateBytes(Dialog(u"MS Shell Dlg", 0x90C80048));
    Reader in(units);
    // Skips the header up to and including the caption, then on the next line the font block:
    // point size, weight, italic and charset, typeface.
    in.Word(), in.Word(), in.Dword(), in.Dword(), in.Dword();
    in.Word(), in.Short(), in.Short(), in.Short(), in.Short();
    in.NameOrOrdinal(), in.NameOrOrdinal(), in.Text();
    in.Word(), in.Word(), in.Word(), in.Text();
    for (std::size_t i = 0; i < std::size(kItems); ++i) {
        SCOPED_TRACE(i);
        const ReadItem item = ReadOneItem(in);
        EXPECT_EQ(item.windowClass, expected[i].windowClass);
        EXPECT_EQ(item.text, expected[i].text);
        EXPECT_EQ(item.id, expected[i].id);
        EXPECT_EQ(item.style, kItems[i].style);
        EXPECT_EQ(item.exStyle, kItems[i].exStyle);
        EXPECT_EQ(item.x, kItems[i].x);
        EXPECT_EQ(item.y, kItems[i].y);
        EXPECT_EQ(item.cx, kItems[i].cx);
        EXPECT_EQ(item.cy, kItems[i].cy);
    }
    // Nothing may follow the last item, not even alignment padding.
    EXPECT_TRUE(in.AtEnd());
}
