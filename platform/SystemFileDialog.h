// SPDX-License-Identifier: GPL-3.0-or-later
// What CFileDialog (CFileDialog.cpp) asks of the window system: the owner
// of a dialog opened without a parent, and the system's own file dialog.
// In qt/Application.cpp and win32/SystemFileDialog.cpp.
#pragma once

#include <string>

#include "Seams.h"

namespace kovra::platform {

// The dialog that is running, as MFC picks a parentless dialog's owner.
HWND DefaultFileDialogOwner();
// The system's open or save dialog; empty when cancelled or when there is
// no window system to show it on.
std::u16string ShowSystemFileDialog(const FileDialogCall& call);

}  // namespace kovra::platform
