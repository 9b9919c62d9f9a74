// SPDX-License-Identifier: GPL-3.0-or-later
#include "Resources.h"

#include <algorithm>
#include <vector>

namespace {

// Function-local static, so the list already exists when a static ResourceRegistration in another
// file pushes onto it during static initialisation.
std::vector<const ResourceScript*>& Scripts() {
    static std::vector<const ResourceScript*> scripts;
    return scripts;
}

template <typename T, typename Get>
const T* Find(UINT id, Get get) {
    auto& scripts = Scripts();
    // Walks from the most recently registered script back to the first, so a later script's
    // resource shadows an earlier one with the same id; within one script the first match in table
    // order wins.
    for (auto it = scripts.rbegin(); it != scripts.rend(); ++it) {
        for (const T& resource : get(**it)) {
            if (resource.id == id) return &resource;
        }
    }
    // Null when no registered script holds the id.
    return nullptr;
}

}  // namespace

ResourceRegistration::ResourceRegistration(const ResourceScript& script) : m_script(&script) {
    Scripts().push_back(m_script);
}

// std::erase drops every entry equal to this script's pointer.
ResourceRegistration::~ResourceRegistration() { std::erase(Scripts(), m_script); }

const DialogTemplate* FindDialogTemplate(UINT id) {
    return Find<DialogTemplate>(id, [](const ResourceScript& s) { return s.dialogs; });
}

const StringResource* FindStringResource(UINT id) {
    return Find<StringResource>(id, [](const ResourceScript& s) { return s.strings; });
}

const IconResource* FindIconResource(UINT id) {
    return Find<IconResource>(id, [](const ResourceScript& s) { return s.icons; });
}

// The version block of the latest registered script that has one; scripts with a null version are
// skipped.
const VersionResource* FindVersionResource() {
    auto& scripts = Scripts();
    for (auto it = scripts.rbegin(); it != scripts.rend(); ++it) {
        if ((*it)->version) return (*it)->version;
    }
    return nullptr;
}
