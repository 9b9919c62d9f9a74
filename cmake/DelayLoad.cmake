# SPDX-License-Identifier: GPL-3.0-or-later
# Delay-loaded system DLLs for a Windows program (mingw-w64).
#
# Showing the dialog needs user32, gdi32 and comctl32; the network (ws2_32,
# winhttp, crypt32, secur32), the file dialogs (comdlg32), the shell
# (shell32) and COM (ole32) are needed only once a lookup, a file or a
# picture is asked for. Loading them all at start costs the first window
# time, so the program links them delay-loaded: each DLL is loaded by the
# C runtime's helper (__delayLoadHelper2) at the first call of one of its
# functions, as Microsoft's linker does for /DELAYLOAD.
#
# For each DLL, a delay-import library of the same file name as the
# toolchain's import library is made with dlltool from the names that
# import library holds, into a folder searched first by the program's link
# only; so every -l<name> of every library linked into the program takes
# the delayed form, and nothing else changes.
#
#   kovra_delay_load(<target> <name>...)

function(kovra_delay_load target)
  find_program(KOVRA_DLLTOOL NAMES ${KOVRA_MINGW_TRIPLET}-dlltool REQUIRED)
  find_program(KOVRA_NM NAMES ${KOVRA_MINGW_TRIPLET}-nm REQUIRED)
  set(folder ${CMAKE_BINARY_DIR}/delay-load)
  file(MAKE_DIRECTORY ${folder})
  foreach(name IN LISTS ARGN)
    find_library(kovra_import_${name} NAMES lib${name}.a REQUIRED NO_CACHE)
    set(import ${kovra_import_${name}})
    set(delayed ${folder}/lib${name}.a)
    if(NOT EXISTS ${delayed} OR ${import} IS_NEWER_THAN ${delayed})
      # The DLL the import library names, and the functions it exports.
      execute_process(COMMAND ${KOVRA_DLLTOOL} --identify ${import}
                      OUTPUT_VARIABLE dll OUTPUT_STRIP_TRAILING_WHITESPACE
                      COMMAND_ERROR_IS_FATAL ANY)
      execute_process(COMMAND ${KOVRA_NM} --defined-only --format=posix ${import}
                      OUTPUT_VARIABLE symbols COMMAND_ERROR_IS_FATAL ANY)
      string(REGEX MATCHALL "(^|\n)__imp_[A-Za-z0-9_@?$]+ [A-Za-z]" entries "${symbols}")
      set(exports "")
      foreach(entry IN LISTS entries)
        string(REGEX REPLACE "^\n?__imp_([^ ]+) .*$" "\\1" function "${entry}")
        list(APPEND exports "${function}")
      endforeach()
      list(REMOVE_DUPLICATES exports)
      list(JOIN exports "\n  " lines)
      file(WRITE ${folder}/${name}.def "LIBRARY ${dll}\nEXPORTS\n  ${lines}\n")
      execute_process(
        COMMAND ${KOVRA_DLLTOOL} --input-def ${folder}/${name}.def --dllname ${dll}
                --output-delaylib ${delayed}
        COMMAND_ERROR_IS_FATAL ANY)
      # What the import library holds beside the imports (mingw-w64's own
      # code: ws2_32's gai_strerrorA, the in6addr helpers) goes along.
      execute_process(COMMAND ${CMAKE_AR} t ${import} OUTPUT_VARIABLE members
                      COMMAND_ERROR_IS_FATAL ANY)
      string(REGEX MATCHALL "lib64_lib${name}_a-[^
]+\\.o" own "${members}")
      if(own)
        set(scratch ${folder}/${name}.objects)
        file(REMOVE_RECURSE ${scratch})
        file(MAKE_DIRECTORY ${scratch})
        execute_process(COMMAND ${CMAKE_AR} x ${import} ${own} WORKING_DIRECTORY ${scratch}
                        COMMAND_ERROR_IS_FATAL ANY)
        execute_process(COMMAND ${CMAKE_AR} rs ${delayed} ${own} WORKING_DIRECTORY ${scratch}
                        COMMAND_ERROR_IS_FATAL ANY)
        file(REMOVE_RECURSE ${scratch})
      endif()
    endif()
  endforeach()
  target_link_directories(${target} BEFORE PRIVATE ${folder})
endfunction()
