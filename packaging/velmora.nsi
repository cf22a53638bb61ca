; The Windows installer: velmora.exe, qzf.exe and zlibwapi.dll in one folder of the user's own
; programs, the .qzf file type opened by velmora.exe, a Start-menu entry and an uninstaller.
; Everything goes to the current user (no administrator needed), so the uninstaller can take
; it all away again.  Built by packaging/CMakeLists.txt:
;   makensis -DTARGET=amd64-unicode -DVERSION=1.0.7 -DBIN=<folder of the three files>
;            -DICON=<velmora.ico> -DOUTFILE=<setup.exe> velmora.nsi
; Silent use: setup.exe /S [/D=folder]   and   uninstall.exe /S

Target ${TARGET}
Unicode true
SetCompressor /SOLID lzma
RequestExecutionLevel user

!define PRODUCT "Velmora Compression Support Utility"
!define PROGID "Velmora.Container"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Velmora"
!define SHORTCUT "$SMPROGRAMS\${PRODUCT}.lnk"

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
VIAddVersionKey "LegalCopyright" "Velmora developers"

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
  WriteUninstaller "$INSTDIR\uninstall.exe"

  ; The file type, for this user: a double-click on a .qzf file opens it with velmora.exe,
  ; which restores it.
  WriteRegStr HKCU "Software\Classes\.qzf" "" "${PROGID}"
  WriteRegStr HKCU "Software\Classes\${PROGID}" "" "Velmora compressed file"
  WriteRegStr HKCU "Software\Classes\${PROGID}\DefaultIcon" "" "$INSTDIR\velmora.exe,0"
  WriteRegStr HKCU "Software\Classes\${PROGID}\shell\open\command" "" '"$INSTDIR\velmora.exe" "%1"'

  CreateShortcut "${SHORTCUT}" "$INSTDIR\velmora.exe" "" "$INSTDIR\velmora.exe" 0

  ; Settings lists the program, with the silent uninstall for tools that want it.
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "Velmora developers"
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
  DeleteRegKey HKCU "${UNINSTALL_KEY}"
  System::Call 'shell32::SHChangeNotify(i 0x08000000, i 0, p 0, p 0)'
SectionEnd
