# SPDX-License-Identifier: GPL-3.0-or-later
# Cross-builds for 64-bit Windows with Debian's mingw-w64 compilers.
#   cmake -S . -B build-windows -G Ninja \
#     -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
#     -DKOVRA_WINDOWS_PREFIX=<prefix with the gSOAP runtime and SQLite>
# scripts/windows.sh makes the prefix and runs these steps.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(KOVRA_MINGW_TRIPLET x86_64-w64-mingw32)

# The posix thread model: the default win32 one has no std::thread and no
# std::mutex in GCC 12.
set(CMAKE_C_COMPILER ${KOVRA_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${KOVRA_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${KOVRA_MINGW_TRIPLET}-windres)
set(CMAKE_AR ${KOVRA_MINGW_TRIPLET}-ar CACHE FILEPATH "Archiver")
set(CMAKE_RANLIB ${KOVRA_MINGW_TRIPLET}-ranlib CACHE FILEPATH "Archive indexer")

# Programs link libgcc, libstdc++ and winpthreads statically: kovra.exe
# imports only the system's own DLLs and needs nothing beside it. A DLL of
# ours keeps the C++ runtime inside itself the same way.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static-libgcc -static-libstdc++")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static-libgcc -static-libstdc++")
# Programs with a wide entry point (wmain, wWinMain) add -municode to their
# own link options.

# The libraries Debian has no mingw package for (the gSOAP runtime, SQLite)
# come from a prefix of their own, built by scripts/windows.sh; the rest
# from the compiler's sysroot. Headers and libraries are looked for only
# there, never in the host's /usr; programs (soapcpp2, rsvg-convert) are the
# host's.
if(NOT KOVRA_WINDOWS_PREFIX AND DEFINED ENV{KOVRA_WINDOWS_PREFIX})
  set(KOVRA_WINDOWS_PREFIX "$ENV{KOVRA_WINDOWS_PREFIX}")
endif()
set(KOVRA_WINDOWS_PREFIX "${KOVRA_WINDOWS_PREFIX}" CACHE PATH
    "Prefix with the Windows builds of the gSOAP runtime and SQLite")
# The compiler checks run with this file again: they need the prefix too.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES KOVRA_WINDOWS_PREFIX)
set(CMAKE_FIND_ROOT_PATH /usr/${KOVRA_MINGW_TRIPLET})
if(KOVRA_WINDOWS_PREFIX)
  list(PREPEND CMAKE_FIND_ROOT_PATH ${KOVRA_WINDOWS_PREFIX})
endif()
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
