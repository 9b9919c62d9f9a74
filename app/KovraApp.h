// SPDX-License-Identifier: GPL-3.0-or-later
// The application object: shows the main dialog modally and ends when it
// closes.
#pragma once

#include "Afx.h"

class CKovraApp : public CWinApp {
public:
    CKovraApp();
    ~CKovraApp() override;

    BOOL InitInstance() override;

    DECLARE_MESSAGE_MAP()
};

extern CKovraApp theApp;
