// SPDX-License-Identifier: GPL-3.0-or-later
// Edit controls in Win32 terms: text and lengths in UTF-16 units, a
// multi-line edit keeping CR LF whatever the widget holds, selections in
// Win32 positions, replacing the selection with or without undo.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "DialogTesting.h"
#include "TestDialogs.h"

namespace {

using kovra::testing::TypeText;

class EditControlTest : public ::testing::Test {
protected:
    // A modeless dialog from IDD_TEST; a failed ASSERT in SetUp stops the test body, and TearDown
    // destroys the window each time.
    void SetUp() override { ASSERT_TRUE(m_dlg.Create(IDD_TEST)); }
    void TearDown() override { m_dlg.DestroyWindow(); }

    HWND Control(int id) const { return GetDlgItem(m_dlg.m_hWnd, id); }

    // Sizes the buffer to the length plus one for the terminator, then trims to the count
    // GetWindowTextW reports, so the result has no trailing zero.
    static std::u16string Text(HWND h) {
        std::u16string buffer(static_cast<std::size_t>(GetWindowTextLengthW(h)) + 1, u'\0');
        const int n = GetWindowTextW(h, AsWcstr(buffer.data()), static_cast<int>(buffer.size()));
        buffer.resize(static_cast<std::size_t>(n));
        return buffer;
    }

    // EM_GETSEL fills start and end through the pointers in wParam and lParam, both Win32
    // positions in UTF-16 units.
    static std::pair<int, int> Selection(HWND h) {
        DWORD start = 0;
        DWORD end = 0;
        SendMessageW(h, EM_GETSEL, reinterpret_cast<WPARAM>(&start),
                     reinterpret_cast<LPARAM>(&end));
        return {static_cast<int>(start), static_cast<int>(end)};
    }

    // The undo flag goes in wParam: TRUE keeps the replacement undoable, FALSE leaves nothing to
    // undo, as ReplaceUndoTest checks.
    static void Replace(HWND h, const char16_t* text, BOOL canUndo) {
        SendMessageW(h, EM_REPLACESEL, static_cast<WPARAM>(canUndo),
                     reinterpret_cast<LPARAM>(text));
    }

    CTestDlg m_dlg;
};

TEST_F(EditControlTest, MultiLineEditKeepsCrLfAndCountsItAsTwoUnits) {
    HWND log = Control(IDC_LOG);
    SetWindowTextW(log, AsWcstr(u"a\r\nb"));
    EXPECT_EQ(Text(log), u"a\r\nb");
    EXPECT_EQ(GetWindowTextLengthW(log), 4);
    // CR LF is two units but one break: a, CR, LF, b is 4 units on 2 lines.
    EXPECT_EQ(SendMessageW(log, EM_GETLINECOUNT, 0, 0), 2);

    // Appending as the query command does: caret to the end, then replace.
    SendMessageW(log, EM_SETSEL, 4, 4);
    EXPECT_EQ(Selection(log), std::make_pair(4, 4));
    SendMessageW(log, EM_SCROLLCARET, 0, 0);
    Replace(log, u"\r\nc", FALSE);
    EXPECT_EQ(Text(log), u"a\r\nb\r\nc");
    EXPECT_EQ(GetWindowTextLengthW(log), 7);
    // The caret lands after the insert: 4 plus the 3 units of CR, LF, c gives 7.
    EXPECT_EQ(Selection(log), std::make_pair(7, 7));
    EXPECT_EQ(SendMessageW(log, EM_GETLINECOUNT, 0, 0), 3);

    // Positions after a line end count both of its units.
    SendMessageW(log, EM_SETSEL, 3, 4);
    // Position 3 is after the first line's CR LF, so 3 to 4 selects just b.
    EXPECT_EQ(Selection(log), std::make_pair(3, 4));
}

// One replacement: select start to end in Win32 positions, replace without undo, then expect the
// text, a collapsed caret at caret and the line count.
struct ReplaceCase {
    const char* name;
    const char16_t* initial;
    int start;
    int end;
    const char16_t* replacement;
    const char16_t* expected;
    int caret;
    int lines;
};

void PrintTo(const ReplaceCase& c, std::ostream* os) { *os << c.name; }

class MultiLineReplaceTest : public EditControlTest,
                             public ::testing::WithParamInterface<ReplaceCase> {};

TEST_P(MultiLineReplaceTest, ReplacesTheWin32Selection) {
    const ReplaceCase& c = GetParam();
    HWND log = Control(IDC_LOG);
    SetWindowTextW(log, AsWcstr(c.initial));
    SendMessageW(log, EM_SETSEL, static_cast<WPARAM>(c.start), c.end);
    Replace(log, c.replacement, FALSE);
    EXPECT_EQ(Text(log), c.expected);
    EXPECT_EQ(Selection(log), std::make_pair(c.caret, c.caret));
    EXPECT_EQ(SendMessageW(log, EM_GETLINECOUNT, 0, 0), c.lines);
}

// An end of -1 reaches the text's end; 1 to 99 on ab replaces b, leaving a, CR, LF: 3 units on 2
// lines, the empty last line counted; the Chinese text is 1+2+1+2+2 = 8 units on 4 lines.
INSTANTIATE_TEST_SUITE_P(
    Cases, MultiLineReplaceTest,
    ::testing::Values(
        ReplaceCase{"AppendLineAtEnd", u"a\r\nb", 4, 4, u"\r\nc", u"a\r\nb\r\nc", 7, 3},
        ReplaceCase{"InsertAfterLineEnd", u"a\r\nb", 3, 3, u"X", u"a\r\nXb", 4, 2},
        ReplaceCase{"RemoveTheLineEnd", u"a\r\nb", 1, 3, u"", u"ab", 1, 1},
        ReplaceCase{"SelectAllWithMinusOne", u"a\r\nb", 0, -1, u"z", u"z", 1, 1},
        ReplaceCase{"EndBeyondTextIsClamped", u"ab", 1, 99, u"\r\n", u"a\r\n", 3, 2},
        ReplaceCase{"LoneLineFeedKeptAsIs", u"x\ny", 3, 3, u"!", u"x\ny!", 4, 2},
        ReplaceCase{"JoinMakesOneLineEnd", u"a\r", 2, 2, u"\nb", u"a\r\nb", 4, 2},
        ReplaceCase{"ChineseLines", u"", 0, 0, u"一\r\n二\r\n\r\n", u"一\r\n二\r\n\r\n", 8, 4}),
    [](const auto& info) { return std::string(info.param.name); });

class TextCapacityTest : public EditControlTest, public ::testing::WithParamInterface<int> {};

// Capacity n gives at most n - 1 units and a terminator, and writes
// nothing beyond n units.
TEST_P(TextCapacityTest, GivesAtMostCapacityMinusOneUnits) {
    const int capacity = GetParam();
    for (int id : {IDC_NAME, IDC_LOG}) {
        HWND h = Control(id);
        // Both texts are 6 units, the log's with a CR LF inside, so the expected count is the same
        // for both controls.
        const std::u16string text = id == IDC_LOG ? u"ab\r\ncd" : u"abcdef";
        SetWindowTextW(h, AsWcstr(text.c_str()));
        // 12 units of # exceed the largest capacity, so any write past the capacity shows as a
        // changed #.
        std::u16string buffer(12, u'#');
        const int copied = GetWindowTextW(h, AsWcstr(buffer.data()), capacity);
        // Capacity 2 copies a and a terminator, a count of 1; 7 and 8 both copy all 6; 0 copies
        // nothing and writes no terminator.
        const int expected = capacity <= 0 ? 0 : std::min(6, capacity - 1);
        EXPECT_EQ(copied, expected) << "control " << id;
        if (capacity > 0) {
            EXPECT_EQ(buffer.substr(0, static_cast<std::size_t>(expected)),
                      text.substr(0, static_cast<std::size_t>(expected)));
            EXPECT_EQ(buffer[static_cast<std::size_t>(expected)], u'\0');
        }
        // From index capacity on the buffer must still be #, so capacity 0 leaves all 12
        // untouched.
        const auto untouched = static_cast<std::size_t>(std::max(capacity, 0));
        EXPECT_EQ(buffer.substr(untouched), std::u16string(12 - untouched, u'#'))
            << "control " << id;
    }
}

// 0 and 1 copy nothing, 2 and 6 truncate, 7 fits exactly and 8 leaves room.
INSTANTIATE_TEST_SUITE_P(Capacities, TextCapacityTest, ::testing::Values(0, 1, 2, 6, 7, 8));

class ReplaceUndoTest : public EditControlTest, public ::testing::WithParamInterface<int> {};

TEST_P(ReplaceUndoTest, ReplaceWithoutUndoLeavesNothingToUndo) {
    HWND h = Control(GetParam());
    TypeText(h, u"abc");
    ASSERT_EQ(Text(h), u"abc");
    EXPECT_TRUE(SendMessageW(h, EM_CANUNDO, 0, 0)) << "typing can be undone";

    // Selecting 1 to 2 covers b; XY replaces it and the caret lands at 3.
    SendMessageW(h, EM_SETSEL, 1, 2);
    Replace(h, u"XY", FALSE);
    EXPECT_EQ(Text(h), u"aXYc");
    EXPECT_EQ(Selection(h), std::make_pair(3, 3));
    // Replacing without undo also drops the earlier typing's undo, so EM_UNDO fails and the text
    // stays.
    EXPECT_FALSE(SendMessageW(h, EM_CANUNDO, 0, 0));
    EXPECT_FALSE(SendMessageW(h, EM_UNDO, 0, 0));
    EXPECT_EQ(Text(h), u"aXYc");
}

TEST_P(ReplaceUndoTest, ReplaceWithUndoCanBeUndone) {
    HWND h = Control(GetParam());
    SetWindowTextW(h, AsWcstr(u"abc"));
    EXPECT_FALSE(SendMessageW(h, EM_CANUNDO, 0, 0)) << "setting the text leaves no undo";
    SendMessageW(h, EM_SETSEL, 3, 3);
    Replace(h, u"d", TRUE);
    EXPECT_EQ(Text(h), u"abcd");
    EXPECT_TRUE(SendMessageW(h, EM_CANUNDO, 0, 0));
    EXPECT_TRUE(SendMessageW(h, EM_UNDO, 0, 0));
    EXPECT_EQ(Text(h), u"abc");
}

// Runs both undo tests on a single-line and a multi-line edit.
INSTANTIATE_TEST_SUITE_P(Edits, ReplaceUndoTest, ::testing::Values(IDC_NAME, IDC_NOTES),
                         [](const auto& info) {
                             return info.param == IDC_NAME ? "SingleLine" : "MultiLine";
                         });

TEST_F(EditControlTest, TypedLineBreaksInAMultiLineEditReadBackAsCrLf) {
    HWND notes = Control(IDC_NOTES);
    SetWindowTextW(notes, AsWcstr(u"one"));
    SendMessageW(notes, EM_SETSEL, 3, 3);
    // The break comes in through EM_REPLACESEL; the typing that follows makes the text come back
    // from the widget.
    Replace(notes, u"\r\ntwo", TRUE);
    SendMessageW(notes, EM_SETSEL, 0, 0);
    TypeText(notes, u"0");  // a person's edit: the text is read back from the widget
    EXPECT_EQ(Text(notes), u"0one\r\ntwo");
    // 4 for 0one, 2 for the CR LF, 3 for two.
    EXPECT_EQ(GetWindowTextLengthW(notes), 9);
}

// Text added at the end, as the result box gets every answer, step after
// step: what the widget then holds is read back through a person's edit
// (a character typed at the end), so a widget that went its own way from
// the Win32 text shows.
struct AppendCase {
    // Each part is appended at the end in turn, and after every step the Win32 text must equal
    // initial plus the parts so far exactly, lone CR or LF included.
    const char* name;
    const char16_t* initial;
    std::vector<const char16_t*> appended;
    const char16_t* shown;  // the widget's text, its breaks read back as CR LF
};

void PrintTo(const AppendCase& c, std::ostream* os) { *os << c.name; }

class AppendTest : public EditControlTest, public ::testing::WithParamInterface<AppendCase> {};

TEST_P(AppendTest, WidgetHoldsTheAppendedText) {
    const AppendCase& c = GetParam();
    HWND notes = Control(IDC_NOTES);
    SetWindowTextW(notes, AsWcstr(c.initial));
    std::u16string expected = c.initial;
    for (const char16_t* part : c.appended) {
        // The end is re-read from the length on every step so each part lands after the last.
        const int end = GetWindowTextLengthW(notes);
        SendMessageW(notes, EM_SETSEL, static_cast<WPARAM>(end), end);
        Replace(notes, part, FALSE);
        expected += part;
        EXPECT_EQ(Text(notes), expected);
        const int length = static_cast<int>(expected.size());
        EXPECT_EQ(Selection(notes), std::make_pair(length, length));
    }
    // After the typing the breaks come back as CR LF: x LF, then LF y, then CR shows as x CR LF CR
    // LF y CR LF, and b CR followed by LF c join into one CR LF.
    TypeText(notes, u"!");
    EXPECT_EQ(Text(notes), std::u16string(c.shown) + u"!");
}

// NothingAppended checks that an empty part changes neither text nor caret.
INSTANTIATE_TEST_SUITE_P(
    Cases, AppendTest,
    ::testing::Values(AppendCase{"Answers",
                                 u"",
                                 {u"一\r\n二\r\n\r\n", u"三\r\n\r\n\r\n"},
                                 u"一\r\n二\r\n\r\n三\r\n\r\n\r\n"},
                      AppendCase{"AfterLoneCr", u"a\r", {u"b"}, u"a\r\nb"},
                      AppendCase{"LfJoinsTheCrBefore", u"a", {u"b\r", u"\nc"}, u"ab\r\nc"},
                      AppendCase{"LoneLfs", u"x\n", {u"\ny", u"\r"}, u"x\r\n\r\ny\r\n"},
                      AppendCase{"NothingAppended", u"a\r\n", {u""}, u"a\r\n"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
