// SPDX-License-Identifier: GPL-3.0-or-later
#include "TestDialogs.h"

#include <string>

#include "Resources.h"

namespace {

// Style bits that every control in kItems shares: each is a child window, shown as soon as it is
// created.
constexpr DWORD kControl = WS_CHILD | WS_VISIBLE;

// One control of each kind the layer builds. The label has id -1 because nothing addresses it by
// id; the two multi-line edits differ in being read-only or editable; IDOK carries
// BS_DEFPUSHBUTTON. The link's first anchor has an href and no id, the second an id and no href,
// so OnClickLink's record tells them apart.
constexpr DialogItem kItems[] = {
    {u"Static", -1, u"名称(&N)", kControl | SS_LEFT, 7, 9, 30, 8},
    {u"Edit", IDC_NAME, u"", kControl | WS_BORDER | WS_TABSTOP | ES_AUTOHSCROLL, 40, 7, 100, 14},
    {u"Edit", IDC_LOG, u"",
     kControl | WS_BORDER | WS_TABSTOP | WS_VSCROLL | ES_MULTILINE | ES_AUTOHSCROLL | ES_READONLY,
     7, 26, 133, 40},
    {u"Edit", IDC_NOTES, u"", kControl | WS_BORDER | WS_TABSTOP | ES_MULTILINE | ES_AUTOVSCROLL, 7,
     70, 133, 30},
    {u"Button", IDOK, u"确定", kControl | WS_GROUP | WS_TABSTOP | BS_DEFPUSHBUTTON, 146, 7, 50, 14},
    {u"Button", IDCANCEL, u"取消", kControl | WS_TABSTOP, 146, 24, 50, 14},
    {u"SysLink", IDC_LINK, u"<a href=\"https://one.example/\">one</a> & <a id=\"second\">two</a>",
     kControl | WS_GROUP | WS_TABSTOP, 7, 104, 120, 10},
};

// IDD_TEST is the only template registered here; IDD_MISSING from the header has none.
constexpr DialogTemplate kDialogs[] = {
    {IDD_TEST, WS_POPUP | WS_VISIBLE | WS_CAPTION | WS_SYSMENU | DS_SHELLFONT, 0, 0, 0, 200, 120,
     u"测试", 9, 0, 0, 1, u"MS Shell Dlg", kItems},
};

// The text ShellTest expects IDS_TEST to load, whole or cut to fit a buffer.
constexpr StringResource kStrings[] = {{IDS_TEST, u"测试字符串"}};

// A 2 x 2 icon: one 32-bit DIB, bottom-up rows, then the AND mask.
constexpr BYTE kTinyIcon[] = {
    0,  0, 1,   0,   1,   0,                                       // directory
    2,  2, 0,   0,   1,   0,   32,  0, 64, 0, 0, 0, 22, 0, 0,  0,  // entry: 64 bytes at 22
    40, 0, 0,   0,   2,   0,   0,   0, 4,  0, 0, 0, 1,  0, 32, 0, 0, 0, 0, 0,  // BITMAPINFOHEADER
    0,  0, 0,   0,   0,   0,   0,   0, 0,  0, 0, 0, 0,  0, 0,  0, 0, 0, 0, 0, 255,
    0,  0, 255, 0,   255, 0,   255,     // bottom row: blue, green
    0,  0, 255, 255, 255, 255, 255, 0,  // top row: red, transparent white
    0,  0, 0,   0,   0,   0,   0,   0,  // AND mask
};
// Claims a 32 x 32 image but holds a few bytes.
constexpr BYTE kBrokenIcon[] = {0,  0, 1,   0,   1, 0, 32, 32, 0, 0, 1,  0,
                                32, 0, 255, 255, 0, 0, 22, 0,  0, 0, 40, 0};

// IDI_TINY is the icon ShellTest loads twice, IDI_BROKEN the one it expects to be refused.
const IconResource kIcons[] = {{IDI_TINY, kTinyIcon}, {IDI_BROKEN, kBrokenIcon}};

// The test dialogs are Chinese, as the program's are: 0x0804, Chinese (PRC).
const VersionResource kVersion = {{1, 0, 0, 0}, {1, 0, 0, 0}, 0, 0x40004, 1, 0x0804, 0x04B0, {}};

const ResourceScript kScript = {kDialogs, kStrings, kIcons, &kVersion};
// Built at namespace scope, so its constructor runs with kScript during static initialization,
// before any test starts.
const ResourceRegistration kRegistration(kScript);

}  // namespace

// Routes WM_SYSCOMMAND, WM_TIMER and NM_CLICK from IDC_LINK only to the handlers below; other
// messages go to CDialogEx.
BEGIN_MESSAGE_MAP(CTestDlg, CDialogEx)
ON_WM_SYSCOMMAND()
ON_NOTIFY(NM_CLICK, IDC_LINK, &CTestDlg::OnClickLink)
ON_WM_TIMER()
END_MESSAGE_MAP()

CTestDlg::CTestDlg() : CDialogEx(IDD_TEST) {}
CTestDlg::~CTestDlg() = default;

namespace {
// std::to_string gives only digits and a minus sign, so copying each char into a char16_t keeps
// the text unchanged, e.g. -12 becomes u"-12".
std::u16string Number(long long n) {
    const std::string s = std::to_string(n);
    return std::u16string(s.begin(), s.end());
}
}  // namespace

// Records the command, then hands it on to the base class so the usual system commands still take
// effect.
void CTestDlg::OnSysCommand(UINT nID, LPARAM lParam) {
    events.push_back(u"sys:" + Number(nID));
    CDialogEx::OnSysCommand(nID, lParam);
}

// Records the timer id only; nothing is passed on to the base class.
void CTestDlg::OnTimer(UINT_PTR nIDEvent) {
    events.push_back(u"timer:" + Number(static_cast<long long>(nIDEvent)));
}

void CTestDlg::OnClickLink(NMHDR* pNMHDR, LRESULT* pResult) {
    const auto* link = reinterpret_cast<const NMLINK*>(pNMHDR);
    events.push_back(u"link:" + Number(link->item.iLink) + u":" + AsU16cstr(link->item.szID) + u":" +
                     AsU16cstr(link->item.szUrl));
    *pResult = 0;
}
