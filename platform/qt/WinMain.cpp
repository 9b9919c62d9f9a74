// SPDX-License-Identifier: GPL-3.0-or-later
// The program's entry point. Kept alone in its file so that executables
// with a main of their own (tests) never pull it in from the library.
#include "Application.h"

int main(int argc, char** argv) { return kovra::platform::RunApplication(argc, argv); }
