; The Windows installer: per user, no administrator. Installs the gathered
; program folder into %LOCALAPPDATA%\Programs\Vantrel, adds a Start-menu
; entry and an uninstaller, and registers the uninstaller with "Apps &
; features" for this user. The operator's data (%USERPROFILE%\.vantrel, the
; key in the Credential Manager) is never touched by either.
;
;   makensis -DSTAGE=<folder> -DVERSION=<major.minor.patch> -DOUTFILE=<setup.exe> \
;            -DFILE_LIST=<uninstall-files.nsh> -DSIZE_KB=<n> vantrel.nsi
;
; FILE_LIST holds, written when the folder was gathered, one Delete line for
; every file the installer puts into the program folder and one RMDir line
; (without /r) for every folder it makes, deepest first: the uninstaller
; removes exactly those, and the program folder itself only when nothing
; else is left in it, so that files of the operator's own in a folder chosen
; for the install (notes, a log) stay. SIZE_KB is the folder's size, for the
; "Apps & features" entry.
;
; Neither runs while Vantrel does: the program holds the named mutex
; "Vantrel.Running" as long as it runs (app/main.cpp).
;
; VERSION is the project's (project() in CMakeLists.txt): the installer's own
; file properties and the "Apps & features" entry show it.
; A 64-bit installer, as the program is: it also runs where Windows has no
; 32-bit layer (and under a 64-bit-only Wine).
Target amd64-unicode
!include "MUI2.nsh"
!include "LogicLib.nsh"

!ifndef STAGE
  !error "STAGE (the gathered program folder) is not given"
!endif
!ifndef VERSION
  !error "VERSION is not given"
!endif
!ifndef OUTFILE
  !error "OUTFILE is not given"
!endif
!ifndef FILE_LIST
  !error "FILE_LIST (the Delete and RMDir lines of the installed files) is not given"
!endif
!ifndef SIZE_KB
  !error "SIZE_KB is not given"
!endif

!define APP "Vantrel"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\${APP}"

Name "${APP}"
OutFile "${OUTFILE}"
RequestExecutionLevel user
InstallDir "$LOCALAPPDATA\Programs\${APP}"
InstallDirRegKey HKCU "Software\${APP}" "InstallDir"
SetCompressor /SOLID lzma
BrandingText "${APP} ${VERSION}"

!define MUI_ICON "${STAGE}/assets/vantrel.ico"
!define MUI_UNICON "${STAGE}/assets/vantrel.ico"
!define MUI_FINISHPAGE_RUN "$INSTDIR\vantrel.exe"
!define MUI_UNCONFIRMPAGE_TEXT_TOP "Vantrel will be removed from the folder below. Your settings and QSOs in %USERPROFILE%\.vantrel and the QRZ key in the Credential Manager are kept; delete that folder yourself if you no longer want them. Files of your own in the program folder are kept too."
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "English"

; The installer's own version information (its file properties).
VIProductVersion "${VERSION}.0"
VIFileVersion "${VERSION}.0"
VIAddVersionKey /LANG=${LANG_ENGLISH} "ProductName" "${APP}"
VIAddVersionKey /LANG=${LANG_ENGLISH} "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=${LANG_ENGLISH} "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=${LANG_ENGLISH} "FileDescription" "${APP} ${VERSION} installer"
VIAddVersionKey /LANG=${LANG_ENGLISH} "CompanyName" "Vantrel developers"
VIAddVersionKey /LANG=${LANG_ENGLISH} "LegalCopyright" "Vantrel developers"

; Vantrel running: the operator is told to close it first, and the
; installer or uninstaller ends (status 2) without changing anything.
!macro REFUSE_WHILE_RUNNING what
  System::Call 'kernel32::OpenMutexW(i 0x00100000, i 0, w "Vantrel.Running") p .r0'
  ${If} $0 P<> 0
    System::Call 'kernel32::CloseHandle(p r0)'
    MessageBox MB_OK|MB_ICONSTOP "Vantrel is running. Close it (its window's close box) and start the ${what} again." /SD IDOK
    SetErrorLevel 2
    Quit
  ${EndIf}
!macroend

Function .onInit
  !insertmacro REFUSE_WHILE_RUNNING "installer"
FunctionEnd

Function un.onInit
  !insertmacro REFUSE_WHILE_RUNNING "uninstaller"
FunctionEnd

Section "Vantrel"
  SetShellVarContext current
  SetOutPath "$INSTDIR"
  File /r "${STAGE}/*.*"
  WriteUninstaller "$INSTDIR\uninstall.exe"
  CreateShortcut "$SMPROGRAMS\${APP}.lnk" "$INSTDIR\vantrel.exe" "" "$INSTDIR\vantrel.exe" 0
  WriteRegStr HKCU "Software\${APP}" "InstallDir" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "${APP}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "Vantrel developers"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\vantrel.exe"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "EstimatedSize" ${SIZE_KB}
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
SectionEnd

Section "Uninstall"
  SetShellVarContext current
  Delete "$SMPROGRAMS\${APP}.lnk"
  ; Exactly the files the installer put here, then each folder it made
  ; and the program folder only when empty.
  !include "${FILE_LIST}"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
  DetailPrint "Kept: your settings and QSOs in $PROFILE\.vantrel"
  DeleteRegKey HKCU "${UNINSTALL_KEY}"
  DeleteRegKey HKCU "Software\${APP}"
SectionEnd
