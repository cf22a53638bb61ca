; The Windows installer: velmora.exe, qzf.exe, zlibwapi.dll and LICENSE.txt in one folder of
; the user's own programs, the .qzf file type opened by velmora.exe, "Compress with Velmora" in
; every file's context menu and "Restore with Velmora" in a .qzf file's, a Start-menu entry and
; an uninstaller.  The licence is shown on the first page.  Everything goes to the current user
; (no administrator needed), so the uninstaller can take it all away again.  Built by
; packaging/CMakeLists.txt:
;   makensis -DTARGET=amd64-unicode -DVERSION=1.0.7 -DBIN=<folder of the files>
;            -DICON=<velmora.ico> -DOUTFILE=<setup.exe> -DMAINTAINER=<name <address>> velmora.nsi
; Silent use: setup.exe /S [/D=folder]   and   uninstall.exe /S

Target ${TARGET}
Unicode true
SetCompressor /SOLID lzma
RequestExecutionLevel user

!define PRODUCT "Velmora Compression Support Utility"
!define PROGID "Velmora.Container"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Velmora"
!define SHORTCUT "$SMPROGRAMS\${PRODUCT}.lnk"
; The context-menu commands.  Explorer starts them without a shell, the file's full name in
; place of "%1", quoted, so no character of a name can split it or add an option.
!define COMPRESS_VERB "Software\Classes\*\shell\VelmoraCompress"
!define RESTORE_VERB "Software\Classes\SystemFileAssociations\.qzf\shell\VelmoraRestore"

Name "${PRODUCT}"
OutFile "${OUTFILE}"
Icon "${ICON}"
UninstallIcon "${ICON}"
InstallDir "$LOCALAPPDATA\Programs\Velmora"
InstallDirRegKey HKCU "${UNINSTALL_KEY}" "InstallLocation"
ShowInstDetails show

VIProductVersion "${VERSION}.0"
VIAddVersionKey "ProductName" "${PRODUCT}"
VIAddVersionKey "FileDescription" "${PRODUCT} setup"
VIAddVersionKey "FileVersion" "${VERSION}"
VIAddVersionKey "ProductVersion" "${VERSION}"
VIAddVersionKey "LegalCopyright" "Copyright 2026 The Velmora developers; MIT licence"
VIAddVersionKey "CompanyName" "${MAINTAINER}"

LicenseData "${BIN}\LICENSE.txt"
Page license
Page directory
Page instfiles
UninstPage uninstConfirm
UninstPage instfiles

Section "Install"
  SetShellVarContext current
  SetOutPath "$INSTDIR"
  File "${BIN}\velmora.exe"
  File "${BIN}\qzf.exe"
  File "${BIN}\zlibwapi.dll"
  File "${BIN}\LICENSE.txt"
  WriteUninstaller "$INSTDIR\uninstall.exe"

  ; The file type, for this user: a double-click on a .qzf file opens it with velmora.exe,
  ; which restores it.
  WriteRegStr HKCU "Software\Classes\.qzf" "" "${PROGID}"
  WriteRegStr HKCU "Software\Classes\${PROGID}" "" "Velmora compressed file"
  WriteRegStr HKCU "Software\Classes\${PROGID}\DefaultIcon" "" "$INSTDIR\velmora.exe,0"
  WriteRegStr HKCU "Software\Classes\${PROGID}\shell\open\command" "" '"$INSTDIR\velmora.exe" "%1"'

  ; The context menus.  "Restore" is bound to the extension, not to the type above, so it stays
  ; when another program opens .qzf files.  Both run velmora.exe on the file, which restores a
  ; container (one that begins with the signature or is named .qzf) and compresses any other.
  WriteRegStr HKCU "${COMPRESS_VERB}" "" "Compress with Velmora"
  WriteRegStr HKCU "${COMPRESS_VERB}" "Icon" "$INSTDIR\velmora.exe,0"
  WriteRegStr HKCU "${COMPRESS_VERB}\command" "" '"$INSTDIR\velmora.exe" "%1"'
  WriteRegStr HKCU "${RESTORE_VERB}" "" "Restore with Velmora"
  WriteRegStr HKCU "${RESTORE_VERB}" "Icon" "$INSTDIR\velmora.exe,0"
  WriteRegStr HKCU "${RESTORE_VERB}\command" "" '"$INSTDIR\velmora.exe" "%1"'

  ; The shortcut starts the program in the user's profile (the output path at its creation), so
  ; that its first open dialog does not list the program's own files.
  SetOutPath "$PROFILE"
  CreateShortcut "${SHORTCUT}" "$INSTDIR\velmora.exe" "" "$INSTDIR\velmora.exe" 0

  ; Settings lists the program, with the silent uninstall for tools that want it.
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "Velmora developers"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "Contact" "${MAINTAINER}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\velmora.exe,0"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1

  ; SHCNE_ASSOCCHANGED: Explorer shows the new type's icon at once.
  System::Call 'shell32::SHChangeNotify(i 0x08000000, i 0, p 0, p 0)'
SectionEnd

Section "Uninstall"
  SetShellVarContext current
  Delete "$INSTDIR\velmora.exe"
  Delete "$INSTDIR\qzf.exe"
  Delete "$INSTDIR\zlibwapi.dll"
  Delete "$INSTDIR\LICENSE.txt"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
  ; The folder of the user's programs goes too when it was there only for this one.
  RMDir "$LOCALAPPDATA\Programs"
  Delete "${SHORTCUT}"

  ; .qzf is left alone when another program has taken it over since.
  ReadRegStr $0 HKCU "Software\Classes\.qzf" ""
  StrCmp $0 "${PROGID}" 0 +2
    DeleteRegKey HKCU "Software\Classes\.qzf"
  DeleteRegKey HKCU "Software\Classes\${PROGID}"
  ; The menu commands, and the keys above them that held nothing else.
  DeleteRegKey HKCU "${COMPRESS_VERB}"
  DeleteRegKey /ifempty HKCU "Software\Classes\*\shell"
  DeleteRegKey /ifempty HKCU "Software\Classes\*"
  DeleteRegKey HKCU "${RESTORE_VERB}"
  DeleteRegKey /ifempty HKCU "Software\Classes\SystemFileAssociations\.qzf\shell"
  DeleteRegKey /ifempty HKCU "Software\Classes\SystemFileAssociations\.qzf"
  DeleteRegKey /ifempty HKCU "Software\Classes\SystemFileAssociations"
  DeleteRegKey HKCU "${UNINSTALL_KEY}"
  System::Call 'shell32::SHChangeNotify(i 0x08000000, i 0, p 0, p 0)'
SectionEnd
