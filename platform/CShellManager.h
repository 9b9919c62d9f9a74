// SPDX-License-Identifier: GPL-3.0-or-later
// The shell manager of MFC's shell controls. The program creates one and
// never calls it; on this platform it holds nothing.
// Inline only.
#pragma once

class CShellManager {
public:
    CShellManager() = default;
    virtual ~CShellManager() = default;
    CShellManager(const CShellManager&) = delete;
    CShellManager& operator=(const CShellManager&) = delete;
};
