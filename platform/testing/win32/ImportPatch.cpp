// SPDX-License-Identifier: GPL-3.0-or-later
#include "ImportPatch.h"

#include <cstring>

namespace kovra::testing::win32 {

// Looks in the main executable's import descriptors for the one whose name matches dll, ignoring
// case. It then scans that descriptor's address table for the slot that holds the address
// GetProcAddress gives for name, and rewrites that slot alone. It returns null when either module
// is not loaded, name is not exported, the program has no import directory, or no slot matches.
void* PatchImport(const char* dll, const char* name, void* replacement) {
    auto* base = reinterpret_cast<BYTE*>(GetModuleHandleW(nullptr));
    HMODULE system = GetModuleHandleA(dll);
    if (!base || !system) return nullptr;
    // Slots are matched by the resolved address they hold, not by name. Once a slot is patched it
    // no longer holds target, so a second call for the same function returns null.
    const auto target = reinterpret_cast<ULONG_PTR>(GetProcAddress(system, name));
    if (!target) return nullptr;
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
    const IMAGE_DATA_DIRECTORY& dir =
        nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    if (dir.VirtualAddress == 0) return nullptr;
    for (auto* imp = reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR*>(base + dir.VirtualAddress);
         imp->Name != 0; ++imp) {
        if (_stricmp(reinterpret_cast<const char*>(base + imp->Name), dll) != 0) continue;
        for (auto* slot = reinterpret_cast<IMAGE_THUNK_DATA*>(base + imp->FirstThunk);
             slot->u1.Function != 0; ++slot) {
            if (slot->u1.Function != target) continue;
            DWORD old = 0;
            // Only this one slot is made writable. Its former protection is kept in old and put
            // back just after the write.
            if (!VirtualProtect(&slot->u1.Function, sizeof(slot->u1.Function), PAGE_READWRITE,
                                &old))
                return nullptr;
            slot->u1.Function = reinterpret_cast<ULONG_PTR>(replacement);
            VirtualProtect(&slot->u1.Function, sizeof(slot->u1.Function), old, &old);
            // The caller gets the system's own function back, to call it or to patch it back in
            // later.
            return reinterpret_cast<void*>(target);
        }
    }
    return nullptr;
}

}  // namespace kovra::testing::win32
