; The Windows installer of 岚铃, built by scripts/package-windows.sh:
;   makensis -INPUTCHARSET UTF8 -DVERSION=x.y.z -DSTAGE=<folder> -DICON=<ico> -DOUTFILE=<exe> lanling.nsi
; STAGE is the program folder as the build leaves it (lanling.exe and assets\), ICON the
; program's icon file.
;
; Per user, under the user's own programs folder: no administrator prompt, and the folder beside
; lanling.exe stays writable, which is where the program keeps sz.ini, the payment records and the
; voice cache. Those are the owner's: neither an upgrade nor the uninstaller touches them, because
; both only ever remove the files this installer puts there.
;
; While 岚铃 runs, nothing is installed or removed: the owner is asked to end it first (a silent
; run gives up with exit code 2). Closing it for them could cut off a payment being announced.

Unicode true
; lanling.exe is a 64-bit program, so the installer is one too (and runs under a 64-bit-only Wine).
Target amd64-unicode
ManifestDPIAware true
RequestExecutionLevel user
SetCompressor /SOLID lzma

!ifndef VERSION
  !error "VERSION is not defined (-DVERSION=x.y.z)"
!endif
!ifndef STAGE
  !error "STAGE is not defined (-DSTAGE=<program folder>)"
!endif
!ifndef ICON
  !error "ICON is not defined (-DICON=<lanling-app.ico>)"
!endif
!ifndef OUTFILE
  !define OUTFILE "lanling-${VERSION}-setup.exe"
!endif

!define PRODUCT "岚铃"
!define MAIN_TITLE "岚铃"  ; the main window's title: finds a running copy
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\lanling"
!define SETTINGS_KEY "Software\lanling"

Name "${PRODUCT}"
OutFile "${OUTFILE}"
InstallDir "$LOCALAPPDATA\Programs\lanling"
InstallDirRegKey HKCU "${SETTINGS_KEY}" "InstallDir"
BrandingText "${PRODUCT} ${VERSION}"

VIProductVersion "${VERSION}.0"
VIAddVersionKey /LANG=2052 "ProductName" "${PRODUCT}"
VIAddVersionKey /LANG=2052 "FileDescription" "${PRODUCT} 安装程序"
VIAddVersionKey /LANG=2052 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=2052 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=2052 "LegalCopyright" "${PRODUCT}"

!include "MUI2.nsh"
!include "FileFunc.nsh"

!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!define MUI_ABORTWARNING

!define MUI_WELCOMEPAGE_TEXT "将在本电脑上安装 ${PRODUCT} ${VERSION}（微信收款语音播报）。$\r$\n$\r$\n\
  只为当前用户安装，不需要管理员权限。如果已安装旧版本，将直接升级，sz.ini 设置、收款记录和语音缓存都会保留。$\r$\n$\r$\n\
  安装前请先退出正在运行的 ${PRODUCT}。"
!insertmacro MUI_PAGE_WELCOME
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!define MUI_FINISHPAGE_RUN "$INSTDIR\lanling.exe"
!define MUI_FINISHPAGE_RUN_TEXT "立即运行 ${PRODUCT}"
!insertmacro MUI_PAGE_FINISH

!define MUI_UNCONFIRMPAGE_TEXT_TOP "将从以下文件夹删除 ${PRODUCT} 程序。$\r$\n\
  sz.ini 设置、收款记录（微信收款记录*.txt）和语音缓存会保留在该文件夹中。"
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES

!insertmacro MUI_LANGUAGE "SimpChinese"

; Asks the owner to end a running copy; gives up (exit code 2) when they cancel or nobody can be
; asked.
!macro REFUSE_WHILE_RUNNING prefix
Function ${prefix}RefuseWhileRunning
  retry:
    FindWindow $0 "" "${MAIN_TITLE}"
    StrCmp $0 0 free
    MessageBox MB_RETRYCANCEL|MB_ICONEXCLAMATION \
      "${PRODUCT} 正在运行。$\r$\n请先退出 ${PRODUCT}（托盘图标菜单中的“强制关闭”），然后点“重试”。" \
      /SD IDCANCEL IDRETRY retry
    SetErrorLevel 2
    Quit
  free:
FunctionEnd
!macroend
!insertmacro REFUSE_WHILE_RUNNING ""
!insertmacro REFUSE_WHILE_RUNNING "un."

; Only what this installer puts in the folder: everything else there is the owner's.
!macro REMOVE_PROGRAM_FILES
  Delete "$INSTDIR\lanling.exe"
  RMDir /r "$INSTDIR\assets"
  Delete "$INSTDIR\Restart.bat"
  Delete "$INSTDIR\.lanling.lock"
!macroend

Function .onInit
  Call RefuseWhileRunning
FunctionEnd

Function un.onInit
  Call un.RefuseWhileRunning
FunctionEnd

Section "${PRODUCT}" SecProgram
  SectionIn RO
  SetShellVarContext current
  SetOutPath "$INSTDIR"
  ; An upgrade leaves no picture of the older version behind.
  !insertmacro REMOVE_PROGRAM_FILES
  File "${STAGE}/lanling.exe"
  SetOutPath "$INSTDIR\assets"
  File /r "${STAGE}/assets/*.*"

  ; Shortcuts start in the program folder, as the program expects.
  SetOutPath "$INSTDIR"
  CreateShortCut "$SMPROGRAMS\${PRODUCT}.lnk" "$INSTDIR\lanling.exe" "" "$INSTDIR\lanling.exe" 0
  CreateShortCut "$DESKTOP\${PRODUCT}.lnk" "$INSTDIR\lanling.exe" "" "$INSTDIR\lanling.exe" 0

  WriteUninstaller "$INSTDIR\uninstall.exe"
  WriteRegStr HKCU "${SETTINGS_KEY}" "InstallDir" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "${PRODUCT}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\lanling.exe"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  IntFmt $0 "0x%08X" $0
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "EstimatedSize" "$0"
SectionEnd

Section "Uninstall"
  SetShellVarContext current
  !insertmacro REMOVE_PROGRAM_FILES
  Delete "$SMPROGRAMS\${PRODUCT}.lnk"
  Delete "$DESKTOP\${PRODUCT}.lnk"
  DeleteRegKey HKCU "${UNINSTALL_KEY}"
  DeleteRegKey HKCU "${SETTINGS_KEY}"
  Delete "$INSTDIR\uninstall.exe"
  ; Goes only when empty: the owner's files keep it.
  RMDir "$INSTDIR"
  IfFileExists "$INSTDIR\*.*" 0 gone
    DetailPrint "已保留 sz.ini、收款记录和语音缓存：$INSTDIR"
    MessageBox MB_OK|MB_ICONINFORMATION \
      "${PRODUCT} 已卸载。$\r$\n$\r$\nsz.ini 设置、收款记录和语音缓存仍保留在：$\r$\n$INSTDIR$\r$\n\
      不再需要时可以手动删除这个文件夹。" /SD IDOK
  gone:
SectionEnd
