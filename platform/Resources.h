// SPDX-License-Identifier: GPL-3.0-or-later
// The executable's resources as data: dialog templates, strings, icons and
// the version block, declared in a resource script (a .cpp of the program)
// and registered with the layer during static initialisation, so that
// DoModal, LoadStringW and LoadIconW find them by id as on Windows.
// Implemented in Resources.cpp (platform_base, no Qt).
#pragma once

#include <cstddef>
#include <span>

#include "WinUser.h"

// One control of a dialog template: class, id, text, style word, and
// position and size in dialog units.
struct DialogItem {
    const char16_t* windowClass;  // u"Button", u"Edit", u"Static", u"SysLink"
    int id;
    const char16_t* text;  // may be null; for an SS_ICON static see iconId
    DWORD style;
    short x;
    short y;
    short cx;
    short cy;
    UINT iconId = 0;  // the icon resource an SS_ICON static shows
    DWORD exStyle = 0;
    // What assistive technology announces for a control that has no label
    // of its own beside it; a labelled edit takes its label's text.
    const char16_t* accessibleName = nullptr;
};

struct DialogTemplate {
    UINT id;
    DWORD style;
    DWORD exStyle;
    short x;
    short y;
    short cx;  // client size in dialog units
    short cy;
    const char16_t* caption;
    WORD pointSize;  // DS_SETFONT
    WORD weight;
    BYTE italic;
    BYTE charset;
    const char16_t* typeface;
    std::span<const DialogItem> items;  // template order = tab order
};

struct StringResource {
    UINT id;
    const char16_t* text;
};

// The bytes of an icon file: a directory, then each image as a
// device-independent bitmap (32 bits per pixel with alpha) or a PNG.
struct IconResource {
    UINT id;
    std::span<const BYTE> data;
};

struct VersionString {
    const char16_t* key;
    const char16_t* value;
};

struct VersionResource {
    WORD fileVersion[4];
    WORD productVersion[4];
    DWORD fileFlags;
    DWORD fileOS;
    DWORD fileType;
    WORD language;  // of the string table
    WORD codePage;
    std::span<const VersionString> strings;
};

struct ResourceScript {
    std::span<const DialogTemplate> dialogs;
    std::span<const StringResource> strings;
    std::span<const IconResource> icons;
    const VersionResource* version = nullptr;
};

// Makes a script's resources findable for as long as the object lives;
// meant as a static object beside the script's tables. Scripts registered
// later are searched first.
class ResourceRegistration {
public:
    explicit ResourceRegistration(const ResourceScript& script);
    ~ResourceRegistration();
    ResourceRegistration(const ResourceRegistration&) = delete;
    ResourceRegistration& operator=(const ResourceRegistration&) = delete;

private:
    const ResourceScript* m_script;
};

const DialogTemplate* FindDialogTemplate(UINT id);
const StringResource* FindStringResource(UINT id);
const IconResource* FindIconResource(UINT id);
const VersionResource* FindVersionResource();
