// SPDX-License-Identifier: GPL-3.0-or-later
// kovra-window-probe.exe: looks at the running program's dialog from
// another process, as a person would see it, for tests/windows/window.sh.
// Windows are found by caption; control texts read with WM_GETTEXT (Wine
// marshals it between processes); positions compared with what the
// program's own template (KovraRc.cpp) gives in this prefix's dialog
// units; pixels read from the screen. Every wait is bounded.
//   wait CAPTION MS                   a shown top-level window of that caption
//   gone CAPTION MS                   no such window any more
//   text CAPTION ID                   the control's text
//   texts CAPTION                     every control's text, one a line
//   wait-text CAPTION ID NEEDLE MS    until the control's text holds NEEDLE
//   center CAPTION ID                 "X Y": the control's centre on the screen
//   layout CAPTION DIALOG_ID          every control where the template puts it
//   glyphs CAPTION DIALOG_ID LABEL    the label's pixels are its text in the
//                                     template's font, with real CJK glyphs
//   syscommand CAPTION COMMAND        posts WM_SYSCOMMAND
//   screenshot CAPTION FILE.bmp       the window's pixels, for a person
// Prints what it found in UTF-8; exit status 0 when it holds, 1 when not, 2
// for a usage error.
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cwctype>
#include <map>
#include <string>
#include <vector>

#include "Resources.h"
#include "win32/DialogTemplateBytes.h"

namespace {

using kovra::platform::win32::DialogTemplateBytes;

constexpr UINT kReplyBound = 5000;  // ms a window has to answer a message

std::string Utf8(const std::wstring& wide) {
    if (wide.empty()) return {};
    const int n = ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()),
                                        nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(n), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), out.data(), n,
                          nullptr, nullptr);
    return out;
}

void Print(const std::wstring& line) {
    const std::string text = Utf8(line) + "\n";
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
}

int Fail(const std::wstring& why) {
    Print(L"probe: " + why);
    return 1;
}

std::wstring Text(HWND window) {
    DWORD_PTR length = 0;
    if (!::SendMessageTimeoutW(window, WM_GETTEXTLENGTH, 0, 0, SMTO_ABORTIFHUNG, kReplyBound,
                               &length))
        return {};
    std::wstring text(length + 1, L'\0');
    DWORD_PTR got = 0;
    if (!::SendMessageTimeoutW(window, WM_GETTEXT, text.size(),
                               reinterpret_cast<LPARAM>(text.data()), SMTO_ABORTIFHUNG, kReplyBound,
                               &got))
        return {};
    text.resize(got);
    return text;
}

std::wstring ClassOf(HWND window) {
    wchar_t name[64] = {};
    ::GetClassNameW(window, name, 64);
    return name;
}

HWND FindShown(const wchar_t* caption) {
    HWND window = ::FindWindowW(nullptr, caption);
    return window && ::IsWindowVisible(window) ? window : nullptr;
}

HWND Need(const wchar_t* caption) {
    HWND window = FindShown(caption);
    if (!window) Print(std::wstring(L"probe: no shown window \"") + caption + L"\"");
    return window;
}

// Waits up to ms for done(); true when it came.
template <typename Done>
bool WaitFor(DWORD ms, Done done) {
    const ULONGLONG end = ::GetTickCount64() + ms;
    for (;;) {
        if (done()) return true;
        if (::GetTickCount64() >= end) return false;
        ::Sleep(50);
    }
}

RECT InParent(HWND child, HWND parent) {
    RECT r{};
    ::GetWindowRect(child, &r);
    ::MapWindowPoints(nullptr, parent, reinterpret_cast<POINT*>(&r), 2);
    return r;
}

std::wstring Show(const RECT& r) {
    return L"(" + std::to_wstring(r.left) + L"," + std::to_wstring(r.top) + L" " +
           std::to_wstring(r.right - r.left) + L"x" + std::to_wstring(r.bottom - r.top) + L")";
}

std::wstring Wide(const char16_t* text) {
    return text ? std::wstring(reinterpret_cast<const wchar_t*>(text)) : std::wstring();
}

INT_PTR CALLBACK Quiet(HWND, UINT, WPARAM, LPARAM) { return FALSE; }

// The template's header alone, hidden.
DialogTemplate HeaderOf(const DialogTemplate& dialog) {
    DialogTemplate header = dialog;
    header.style &= ~static_cast<DWORD>(WS_VISIBLE);
    header.items = {};
    return header;
}

// A hidden dialog of the template's header alone: its font and so its
// dialog units are the program's, in this prefix.
class Reference {
public:
    explicit Reference(const DialogTemplate& dialog)
        : m_bytes(DialogTemplateBytes(HeaderOf(dialog))),
          m_window(::CreateDialogIndirectParamW(::GetModuleHandleW(nullptr),
                                                reinterpret_cast<LPCDLGTEMPLATEW>(m_bytes.data()),
                                                nullptr, Quiet, 0)) {}
    ~Reference() {
        if (m_window) ::DestroyWindow(m_window);
    }
    Reference(const Reference&) = delete;
    Reference& operator=(const Reference&) = delete;
    HWND Window() const { return m_window; }
    RECT Pixels(short x, short y, short cx, short cy) const {
        RECT r{x, y, x + cx, y + cy};
        ::MapDialogRect(m_window, &r);
        return r;
    }
    HFONT Font() const {
        return reinterpret_cast<HFONT>(::SendMessageW(m_window, WM_GETFONT, 0, 0));
    }

private:
    std::vector<WORD> m_bytes;
    HWND m_window;
};

// 32-bit pixels, top row first.
struct Pixels {
    int width = 0;
    int height = 0;
    std::vector<DWORD> bits;
};

class Canvas {
public:
    Canvas(int width, int height) {
        BITMAPINFO info{};
        info.bmiHeader.biSize = sizeof(info.bmiHeader);
        info.bmiHeader.biWidth = width;
        info.bmiHeader.biHeight = -height;  // top-down
        info.bmiHeader.biPlanes = 1;
        info.bmiHeader.biBitCount = 32;
        info.bmiHeader.biCompression = BI_RGB;
        m_dc = ::CreateCompatibleDC(nullptr);
        m_bitmap = ::CreateDIBSection(m_dc, &info, DIB_RGB_COLORS, &m_bits, nullptr, 0);
        m_old = ::SelectObject(m_dc, m_bitmap);
        m_width = width;
        m_height = height;
    }
    ~Canvas() {
        ::SelectObject(m_dc, m_old);
        ::DeleteObject(m_bitmap);
        ::DeleteDC(m_dc);
    }
    Canvas(const Canvas&) = delete;
    Canvas& operator=(const Canvas&) = delete;
    HDC Dc() const { return m_dc; }
    Pixels Take() const {
        ::GdiFlush();
        Pixels p{m_width, m_height, {}};
        const DWORD* bits = static_cast<const DWORD*>(m_bits);
        p.bits.assign(bits, bits + static_cast<std::size_t>(m_width) * m_height);
        return p;
    }

private:
    HDC m_dc{};
    HBITMAP m_bitmap{};
    HGDIOBJ m_old{};
    void* m_bits{};
    int m_width = 0;
    int m_height = 0;
};

// What the screen shows in r (screen coordinates).
Pixels FromScreen(const RECT& r) {
    Canvas canvas(r.right - r.left, r.bottom - r.top);
    HDC screen = ::GetDC(nullptr);
    ::BitBlt(canvas.Dc(), 0, 0, r.right - r.left, r.bottom - r.top, screen, r.left, r.top, SRCCOPY);
    ::ReleaseDC(nullptr, screen);
    return canvas.Take();
}

// text drawn black on white in font, as a left-aligned static draws it.
Pixels Drawn(const std::wstring& text, HFONT font, int width, int height, UINT flags) {
    Canvas canvas(width, height);
    RECT r{0, 0, width, height};
    ::FillRect(canvas.Dc(), &r, static_cast<HBRUSH>(::GetStockObject(WHITE_BRUSH)));
    HGDIOBJ old = ::SelectObject(canvas.Dc(), font);
    ::SetBkMode(canvas.Dc(), TRANSPARENT);
    ::SetTextColor(canvas.Dc(), RGB(0, 0, 0));
    ::DrawTextW(canvas.Dc(), text.c_str(), static_cast<int>(text.size()), &r, flags);
    ::SelectObject(canvas.Dc(), old);
    return canvas.Take();
}

// Which pixels differ from the background (the commonest colour).
std::vector<bool> Ink(const Pixels& p) {
    std::map<DWORD, int> counts;
    for (DWORD v : p.bits) ++counts[v & 0xFFFFFF];
    DWORD background = 0;
    int most = -1;
    for (const auto& [colour, n] : counts) {
        if (n > most) {
            most = n;
            background = colour;
        }
    }
    std::vector<bool> ink(p.bits.size());
    for (std::size_t i = 0; i < ink.size(); ++i) ink[i] = (p.bits[i] & 0xFFFFFF) != background;
    return ink;
}

int Count(const std::vector<bool>& ink) {
    return static_cast<int>(std::count(ink.begin(), ink.end(), true));
}

const DialogTemplate* TemplateOf(const wchar_t* id) {
    const DialogTemplate* dialog =
        FindDialogTemplate(static_cast<UINT>(std::wcstoul(id, nullptr, 10)));
    if (!dialog) Print(std::wstring(L"probe: no dialog template ") + id);
    return dialog;
}

// Every child, in order, is the template's control of the same place:
// class, id and rectangle (MapDialogRect of the template's dialog units).
int Layout(HWND dialog, const DialogTemplate& t) {
    Reference reference(t);
    if (!reference.Window()) return Fail(L"the reference dialog was not made");
    int bad = 0;
    RECT client{};
    ::GetClientRect(dialog, &client);
    const RECT size = reference.Pixels(0, 0, t.cx, t.cy);
    if (client.right != size.right || client.bottom != size.bottom) {
        ++bad;
        Print(L"FAIL client area " + Show(client) + L", template " + Show(size));
    } else {
        Print(L"ok   client area " + Show(client));
    }
    HWND child = ::GetWindow(dialog, GW_CHILD);
    for (const DialogItem& item : t.items) {
        const std::wstring name = Wide(item.windowClass) + L" " + std::to_wstring(item.id) +
                                  L" \"" + Wide(item.text) + L"\"";
        if (!child) {
            ++bad;
            Print(L"FAIL " + name + L": no such control");
            continue;
        }
        const RECT want = reference.Pixels(item.x, item.y, item.cx, item.cy);
        const RECT got = InParent(child, dialog);
        const std::wstring cls = ClassOf(child);
        const int id = ::GetDlgCtrlID(child);
        const bool sameClass = _wcsicmp(cls.c_str(), Wide(item.windowClass).c_str()) == 0;
        const bool sameId = static_cast<short>(id) == static_cast<short>(item.id);
        if (sameClass && sameId && ::EqualRect(&want, &got)) {
            Print(L"ok   " + name + L" " + Show(got));
        } else {
            ++bad;
            Print(L"FAIL " + name + L": " + cls + L" " + std::to_wstring(id) + L" at " + Show(got) +
                  L", template " + Show(want));
        }
        child = ::GetWindow(child, GW_HWNDNEXT);
    }
    if (child) {
        ++bad;
        Print(L"FAIL a control beyond the template's: " + ClassOf(child));
    }
    return bad ? 1 : 0;
}

// The label's pixels on the screen are its text as this prefix draws it in
// the template's font, and that font gives each Chinese character of the
// text a glyph of its own (a missing glyph is the same empty box for all).
int Glyphs(HWND dialog, const DialogTemplate& t, const std::wstring& label) {
    const DialogItem* item = nullptr;
    for (const DialogItem& i : t.items) {
        if (Wide(i.text) == label) item = &i;
    }
    if (!item) return Fail(L"no control \"" + label + L"\" in the template");
    HWND control = nullptr;
    for (HWND c = ::GetWindow(dialog, GW_CHILD); c; c = ::GetWindow(c, GW_HWNDNEXT)) {
        if (Text(c) == label) control = c;
    }
    if (!control) return Fail(L"no control \"" + label + L"\" in the window");
    Reference reference(t);
    const HFONT font = reference.Font();
    if (!font) return Fail(L"the template's font was not made");

    int bad = 0;
    std::vector<std::vector<bool>> glyphs;
    std::wstring drawn;
    for (wchar_t c : label) {
        if (c < 0x2E80) continue;
        const std::vector<bool> ink = Ink(Drawn(std::wstring(1, c), font, 40, 40, DT_NOPREFIX));
        const int n = Count(ink);
        const auto same = std::find(glyphs.begin(), glyphs.end(), ink);
        if (n == 0) {
            ++bad;
            Print(std::wstring(L"FAIL glyph ") + c + L": blank");
        } else if (same != glyphs.end()) {
            ++bad;
            Print(std::wstring(L"FAIL glyph ") + c + L": the same as " +
                  drawn[same - glyphs.begin()] + L"'s (a missing glyph's box)");
        } else {
            Print(std::wstring(L"ok   glyph ") + c + L": " + std::to_wstring(n) +
                  L" pixels of its own");
        }
        glyphs.push_back(ink);
        drawn.push_back(c);
    }
    if (glyphs.empty()) return Fail(L"\"" + label + L"\" has no Chinese character");

    RECT r{};
    ::GetWindowRect(control, &r);
    const Pixels shown = FromScreen(r);
    UINT flags = DT_LEFT | DT_EXPANDTABS | DT_WORDBREAK;
    if (item->style & SS_NOPREFIX) flags |= DT_NOPREFIX;
    const std::vector<bool> want = Ink(Drawn(label, font, shown.width, shown.height, flags));
    const std::vector<bool> got = Ink(shown);
    int differ = 0;
    int either = 0;
    for (std::size_t i = 0; i < want.size(); ++i) {
        differ += want[i] != got[i];
        either += want[i] || got[i];
    }
    // Anti-aliased edges blend into another background on the screen.
    const bool same = Count(want) > 0 && differ * 10 <= either;
    Print(std::wstring(same ? L"ok  " : L"FAIL") + L" label \"" + label + L"\" " + Show(r) + L": " +
          std::to_wstring(Count(got)) + L" ink pixels shown, " + std::to_wstring(Count(want)) +
          L" drawn here, " + std::to_wstring(differ) + L" differ");
    if (!same) ++bad;
    return bad ? 1 : 0;
}

int Screenshot(HWND window, const wchar_t* file) {
    RECT r{};
    ::GetWindowRect(window, &r);
    const Pixels p = FromScreen(r);
    BITMAPINFOHEADER info{};
    info.biSize = sizeof(info);
    info.biWidth = p.width;
    info.biHeight = -p.height;
    info.biPlanes = 1;
    info.biBitCount = 32;
    info.biCompression = BI_RGB;
    const DWORD bytes = static_cast<DWORD>(p.bits.size() * 4);
    BITMAPFILEHEADER head{};
    head.bfType = 0x4D42;  // "BM"
    head.bfOffBits = sizeof(head) + sizeof(info);
    head.bfSize = head.bfOffBits + bytes;
    FILE* out = _wfopen(file, L"wb");
    if (!out) return Fail(std::wstring(L"cannot write ") + file);
    std::fwrite(&head, sizeof(head), 1, out);
    std::fwrite(&info, sizeof(info), 1, out);
    std::fwrite(p.bits.data(), 1, bytes, out);
    std::fclose(out);
    Print(L"saved " + Show(r) + L" to " + file);
    return 0;
}

int Usage() {
    Print(
        L"usage: kovra-window-probe wait|gone|text|texts|wait-text|center|layout|glyphs|syscommand|"
        L"screenshot CAPTION ...");
    return 2;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    _setmode(_fileno(stdout), _O_BINARY);
    if (argc < 3) return Usage();
    const std::wstring command = argv[1];
    const wchar_t* caption = argv[2];
    auto number = [&](int i) { return std::wcstoul(argv[i], nullptr, 10); };

    if (command == L"wait" && argc == 4) {
        if (!WaitFor(number(3), [&] { return FindShown(caption) != nullptr; }))
            return Fail(std::wstring(L"no window \"") + caption + L"\" within " + argv[3] + L" ms");
        Print(std::wstring(L"shown: \"") + caption + L"\"");
        return 0;
    }
    if (command == L"gone" && argc == 4) {
        if (!WaitFor(number(3), [&] { return FindShown(caption) == nullptr; }))
            return Fail(std::wstring(L"\"") + caption + L"\" still shown after " + argv[3] +
                        L" ms");
        Print(std::wstring(L"gone: \"") + caption + L"\"");
        return 0;
    }
    HWND window = Need(caption);
    if (!window) return 1;
    if (command == L"text" && argc == 4) {
        HWND control = ::GetDlgItem(window, static_cast<int>(number(3)));
        if (!control) return Fail(std::wstring(L"no control ") + argv[3]);
        Print(Text(control));
        return 0;
    }
    if (command == L"texts" && argc == 3) {
        for (HWND c = ::GetWindow(window, GW_CHILD); c; c = ::GetWindow(c, GW_HWNDNEXT))
            Print(Text(c));
        return 0;
    }
    if (command == L"wait-text" && argc == 6) {
        HWND control = ::GetDlgItem(window, static_cast<int>(number(3)));
        if (!control) return Fail(std::wstring(L"no control ") + argv[3]);
        std::wstring text;
        const bool found = WaitFor(number(5), [&] {
            text = Text(control);
            return text.find(argv[4]) != std::wstring::npos;
        });
        Print(text);
        return found ? 0
                     : Fail(std::wstring(L"no \"") + argv[4] + L"\" within " + argv[5] + L" ms");
    }
    if (command == L"center" && argc == 4) {
        HWND control = ::GetDlgItem(window, static_cast<int>(number(3)));
        if (!control) return Fail(std::wstring(L"no control ") + argv[3]);
        RECT r{};
        ::GetWindowRect(control, &r);
        Print(std::to_wstring((r.left + r.right) / 2) + L" " +
              std::to_wstring((r.top + r.bottom) / 2));
        return 0;
    }
    if (command == L"layout" && argc == 4) {
        const DialogTemplate* t = TemplateOf(argv[3]);
        return t ? Layout(window, *t) : 1;
    }
    if (command == L"glyphs" && argc == 5) {
        const DialogTemplate* t = TemplateOf(argv[3]);
        return t ? Glyphs(window, *t, argv[4]) : 1;
    }
    if (command == L"syscommand" && argc == 4) {
        ::PostMessageW(window, WM_SYSCOMMAND, number(3), 0);
        return 0;
    }
    if (command == L"screenshot" && argc == 4) return Screenshot(window, argv[3]);
    return Usage();
}
