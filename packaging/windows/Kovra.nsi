; SPDX-License-Identifier: GPL-3.0-or-later
; The Windows installer of Kovra: kovra.exe under Program Files, a
; Start-menu shortcut for every user and an uninstaller that Windows lists.
; Made by scripts/package-windows.sh, which gives the defines below:
;   KOVRA_VERSION  the CMake project's version (four numbers), as the
;                  program's version block and --version have it
;   KOVRA_HOMEPAGE the CMake project's home page
;   KOVRA_EXE      kovra.exe as built
;   KOVRA_LICENSE  the licence's text
;   KOVRA_ICON     the program's icon file, as its resources have it
;   KOVRA_OUTFILE  the installer to write
; The user's files (config.ini, history.db in %APPDATA%\Kovra, where the
; shortcut's --user-folder puts them) are never touched: uninstalling
; leaves them, as removing a Debian package leaves a home folder.
Unicode true
; A 64-bit installer: kovra.exe is a 64-bit program, and the 32-bit stub
; does not start where Windows (or Wine) runs 64-bit programs only.
Target amd64-unicode
SetCompressor /SOLID lzma
RequestExecutionLevel admin
ManifestDPIAware true

!include MUI2.nsh
!include FileFunc.nsh

!define KOVRA_NAME "Kovra"
!define KOVRA_PUBLISHER "Belmaro"
!define KOVRA_UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Kovra"

Name "${KOVRA_NAME}"
OutFile "${KOVRA_OUTFILE}"
InstallDir "$PROGRAMFILES64\${KOVRA_NAME}"
; An installed Kovra is updated where it is.
InstallDirRegKey HKLM "${KOVRA_UNINSTALL_KEY}" "InstallLocation"
BrandingText "${KOVRA_NAME} ${KOVRA_VERSION}"

; The installer's own file properties.
VIProductVersion "${KOVRA_VERSION}"
VIFileVersion "${KOVRA_VERSION}"
VIAddVersionKey /LANG=0 "ProductName" "${KOVRA_NAME}"
VIAddVersionKey /LANG=0 "ProductVersion" "${KOVRA_VERSION}"
VIAddVersionKey /LANG=0 "FileVersion" "${KOVRA_VERSION}"
VIAddVersionKey /LANG=0 "FileDescription" "${KOVRA_NAME} ${KOVRA_VERSION} Setup"
VIAddVersionKey /LANG=0 "CompanyName" "${KOVRA_PUBLISHER}"
VIAddVersionKey /LANG=0 "LegalCopyright" "GPL-3.0-or-later"

!define MUI_ABORTWARNING
; The program's own icon on the installer and the uninstaller.
!define MUI_ICON "${KOVRA_ICON}"
!define MUI_UNICON "${KOVRA_ICON}"
!insertmacro MUI_PAGE_WELCOME
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
; The program speaks Chinese: so does its installer, first of all; English
; where Windows is set to it.
!insertmacro MUI_LANGUAGE "SimpChinese"
!insertmacro MUI_LANGUAGE "English"

LangString KovraShortcutComment ${LANG_SIMPCHINESE} "按 IMEI 或序列号查询苹果设备"
LangString KovraShortcutComment ${LANG_ENGLISH} "Look up an Apple device by its IMEI or serial number"

Function .onInit
  SetShellVarContext all
FunctionEnd

Function un.onInit
  SetShellVarContext all
FunctionEnd

Section "Kovra"
  SetOutPath "$INSTDIR"
  File "/oname=kovra.exe" "${KOVRA_EXE}"
  File "/oname=LICENSE.txt" "${KOVRA_LICENSE}"
  WriteUninstaller "$INSTDIR\uninstall.exe"

  ; Started from the menu, Kovra keeps its files in the user's own folder
  ; (%APPDATA%\Kovra, made by the program when missing): an all-users
  ; shortcut's "Start in" cannot name a folder that exists for every user,
  ; and Program Files is not the user's to write.
  CreateShortcut "$SMPROGRAMS\${KOVRA_NAME}.lnk" "$INSTDIR\kovra.exe" "--user-folder" \
    "$INSTDIR\kovra.exe" 0 SW_SHOWNORMAL "" "$(KovraShortcutComment)"

  WriteRegStr HKLM "${KOVRA_UNINSTALL_KEY}" "DisplayName" "${KOVRA_NAME}"
  WriteRegStr HKLM "${KOVRA_UNINSTALL_KEY}" "DisplayVersion" "${KOVRA_VERSION}"
  WriteRegStr HKLM "${KOVRA_UNINSTALL_KEY}" "Publisher" "${KOVRA_PUBLISHER}"
  WriteRegStr HKLM "${KOVRA_UNINSTALL_KEY}" "URLInfoAbout" "${KOVRA_HOMEPAGE}"
  WriteRegStr HKLM "${KOVRA_UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\kovra.exe,0"
  WriteRegStr HKLM "${KOVRA_UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKLM "${KOVRA_UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKLM "${KOVRA_UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKLM "${KOVRA_UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKLM "${KOVRA_UNINSTALL_KEY}" "NoRepair" 1
  ; In KiB, as Programs and Features shows it.
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  IntFmt $0 "0x%08X" $0
  WriteRegDWORD HKLM "${KOVRA_UNINSTALL_KEY}" "EstimatedSize" "$0"
SectionEnd

Section "Uninstall"
  Delete "$SMPROGRAMS\${KOVRA_NAME}.lnk"
  Delete "$INSTDIR\kovra.exe"
  Delete "$INSTDIR\LICENSE.txt"
  Delete "$INSTDIR\uninstall.exe"
  ; Only when empty: whatever else stands there is not the installer's.
  RMDir "$INSTDIR"
  DeleteRegKey HKLM "${KOVRA_UNINSTALL_KEY}"
SectionEnd
