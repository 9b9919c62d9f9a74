#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
# Prints what a Windows shortcut (.lnk, the Shell Link format) starts, one
# field a line: target=, arguments=, working-dir=, description=, icon=.
# The installer's test reads the shortcut it made with this, and starts the
# installed program as the shortcut would.
# Usage: read-shortcut.py FILE.lnk
import struct
import sys

HAS_ID_LIST, HAS_LINK_INFO, HAS_NAME, HAS_RELATIVE_PATH = 0x1, 0x2, 0x4, 0x8
HAS_WORKING_DIR, HAS_ARGUMENTS, HAS_ICON_LOCATION, IS_UNICODE = 0x10, 0x20, 0x40, 0x80
SHELL_LINK_CLSID = bytes.fromhex("0114020000000000c000000000000046")


def c_string(data, at, wide):
    if wide:
        end = at
        while data[end:end + 2] != b"\0\0":
            end += 2
        return data[at:end].decode("utf-16-le")
    return data[at:data.index(b"\0", at)].decode("latin-1")


def read(data):
    size, clsid, flags = struct.unpack_from("<I16sI", data, 0)
    if size != 0x4C or clsid != SHELL_LINK_CLSID:
        raise ValueError("not a shell link")
    at = size
    fields = {}
    if flags & HAS_ID_LIST:
        at += 2 + struct.unpack_from("<H", data, at)[0]
    if flags & HAS_LINK_INFO:
        info_size, header_size, _, _, base_offset = struct.unpack_from("<5I", data, at)
        if base_offset:
            fields["target"] = c_string(data, at + base_offset, False)
        if header_size >= 0x24:
            wide_offset = struct.unpack_from("<I", data, at + 28)[0]
            if wide_offset:
                fields["target"] = c_string(data, at + wide_offset, True)
        at += info_size
    for flag, name in ((HAS_NAME, "description"), (HAS_RELATIVE_PATH, "relative-path"),
                       (HAS_WORKING_DIR, "working-dir"), (HAS_ARGUMENTS, "arguments"),
                       (HAS_ICON_LOCATION, "icon")):
        if flags & flag:
            count = struct.unpack_from("<H", data, at)[0]
            at += 2
            width = 2 if flags & IS_UNICODE else 1
            raw = data[at:at + count * width]
            # Some writers count the terminating NUL too.
            fields[name] = raw.decode("utf-16-le" if width == 2 else "latin-1").rstrip("\0")
            at += count * width
    return fields


def main():
    if len(sys.argv) != 2:
        print("usage: read-shortcut.py FILE.lnk", file=sys.stderr)
        return 2
    with open(sys.argv[1], "rb") as f:
        fields = read(f.read())
    for name in ("target", "arguments", "working-dir", "description", "icon", "relative-path"):
        if name in fields:
            print(f"{name}={fields[name]}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
