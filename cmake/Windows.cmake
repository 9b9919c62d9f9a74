# SPDX-License-Identifier: GPL-3.0-or-later
# The Windows build, cross-compiled with cmake/mingw-w64-x86_64.cmake
# (scripts/windows.sh makes the library prefix and drives the build). The
# gSOAP runtime and SQLite come from that prefix instead of pkg-config; only
# the parts that build for Windows are added. The unit tests, kovra-server
# and the Linux packages stay out; of the tests, only the programs that
# tests/windows/run.sh runs under Wine beside kovra.exe.

# The runtime built from the same gSOAP version as the host's soapcpp2,
# which writes the code for it.
find_program(SOAPCPP2 soapcpp2 REQUIRED)
execute_process(COMMAND ${SOAPCPP2} -V OUTPUT_VARIABLE kovra_soapcpp2_version
                OUTPUT_STRIP_TRAILING_WHITESPACE)
find_package(gsoap ${kovra_soapcpp2_version} EXACT REQUIRED CONFIG)
# Under the name pkg-config gives the runtime on Linux, so that soap/ links
# it unchanged. Its defines change the layout of struct soap: every file
# that includes stdsoap2.h gets them through this one target.
add_library(PkgConfig::GSOAP INTERFACE IMPORTED)
target_link_libraries(PkgConfig::GSOAP INTERFACE gsoap::gsoap++)
find_package(SQLite3 REQUIRED)

# The text-type rule (platform/WinTypes.h): the system's Win32 names, from
# a lean <windows.h> without min/max macros, in every file alike, whichever
# includes it first (gSOAP's stdsoap2.h includes <winsock2.h> before it).
add_compile_definitions(WIN32_LEAN_AND_MEAN NOMINMAX UNICODE _UNICODE)

# The resource script of kovra.exe (icon, version block, manifest) is
# compiled by the toolchain's windres.
enable_language(RC)

add_subdirectory(platform)
add_subdirectory(support)
add_subdirectory(soap)
add_subdirectory(client)
add_subdirectory(lookup)

# kovra.exe: the same dialogs as on Linux, over the Win32 layer
# (platform/win32), and the command line taken first.
add_subdirectory(app)

# The Windows tests' tools (tests/windows), the start-up benchmark's
# programs (bench/wine-startup) and the dialog tests
# (tests/windows/dialogs.sh), run under Wine.
if(KOVRA_BUILD_TESTS)
  add_subdirectory(tests/windows)
  add_subdirectory(bench/wine-startup)
  include(cmake/WindowsTests.cmake)
endif()
