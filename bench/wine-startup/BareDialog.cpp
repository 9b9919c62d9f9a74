// SPDX-License-Identifier: GPL-3.0-or-later
// The floor of the start-up benchmark under Wine: the main dialog's
// template from the program's own tables (app/KovraRc.cpp), made into bytes
// by the Win32 layer's own builder, shown with
// DialogBoxIndirectParamW by a procedure that does nothing, in a program
// that does nothing else (no settings, no engine, no system menu entries).
// A windowed program (no console), as kovra.exe is; ends as the program
// does, when the dialog is closed. Built twice: kovra-bare-dialog imports
// only what the dialog needs; kovra-bare-dialog-dlls imports as well the
// system DLLs kovra.exe does, to tell their loading from the program's own
// work.
#include <windows.h>

#include <commctrl.h>
#ifdef KOVRA_BARE_SAME_DLLS
#include <commdlg.h>
#include <shellapi.h>
#include <winsock2.h>
#endif

#include "Resources.h"
#include "resource.h"
#include "win32/DialogTemplateBytes.h"

namespace {

INT_PTR CALLBACK Procedure(HWND dialog, UINT message, WPARAM wParam, LPARAM) {
    if (message == WM_INITDIALOG) return TRUE;
    if (message == WM_COMMAND && (LOWORD(wParam) == IDOK || LOWORD(wParam) == IDCANCEL)) {
        ::EndDialog(dialog, LOWORD(wParam));
        return TRUE;
    }
    return FALSE;
}

}  // namespace

#ifdef KOVRA_BARE_SAME_DLLS
// Imports the DLLs kovra.exe imports beyond these (the file dialogs, the
// shell, sockets), so that their loading is paid here too; never called.
// Of external linkage, so that neither compiler nor linker drops it.
extern void* const kovraBareDllImports[];
void* const kovraBareDllImports[] = {reinterpret_cast<void*>(&::GetOpenFileNameW),
                                     reinterpret_cast<void*>(&::ShellExecuteW),
                                     reinterpret_cast<void*>(&::WSAStartup)};
#endif

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int) {
    // The same classes the program asks for, and the link control.
    INITCOMMONCONTROLSEX classes{sizeof(classes), ICC_WIN95_CLASSES | ICC_LINK_CLASS};
    ::InitCommonControlsEx(&classes);
    const DialogTemplate* main = FindDialogTemplate(IDD_MAIN_DIALOG);
    if (!main) return 1;
    const std::vector<WORD> bytes = kovra::platform::win32::DialogTemplateBytes(*main);
    const INT_PTR result = ::DialogBoxIndirectParamW(
        instance, reinterpret_cast<LPCDLGTEMPLATEW>(bytes.data()), nullptr, Procedure, 0);
    return result == -1 ? 1 : 0;
}
