// SPDX-License-Identifier: GPL-3.0-or-later
// Pictures read into grey pixels by the system's image readers (PNG, JPEG,
// BMP, GIF, ...), for code that must not see them: Qt's on Linux
// (qt/PictureFile.cpp), the Windows Imaging Component on Windows
// (win32/PictureFile.cpp). Needs no display.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace kovra::platform {

struct GrayPicture {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> pixels;  // width * height, row by row
};

enum class PictureRead {
    Ok,
    NotPicture,  // no image reader takes the bytes, or they are broken
    TooLarge,    // wider or higher than maxSide: refused before decoding
};

// Whether an image reader takes the bytes, by their content, and finds the
// picture's size in them.
bool IsPicture(std::string_view bytes);

// Decodes the bytes when the picture's header says it is at most maxSide
// pixels either way, whatever the format takes to decode at that size
// (16-bit colour too), stood as a photo was taken (EXIF's orientation).
// Uses no thread besides the caller's, so that a child forked from a
// process with threads can call it. What Qt says while this thread reads a
// picture is dropped (the verdict says it). On Windows it starts COM on
// the calling thread for the call when the thread has not.
PictureRead ReadGrayPicture(std::string_view bytes, int maxSide, GrayPicture& out);

// For a process of its own that reads pictures: what Qt's readers and the
// libraries under them (libpng, libjpeg) say of a broken picture goes
// nowhere, where libpng would write to standard error directly.
void SilencePictureReaders();

}  // namespace kovra::platform
