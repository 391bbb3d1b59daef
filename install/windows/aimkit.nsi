; The Windows installer, made with NSIS (Debian's nsis) from the zip's folder:
;   makensis -DVERSION=X.Y.Z -DSOURCE=FOLDER -DOUTFILE=aimkit-setup.exe [-DWINDOWS] aimkit.nsi
; (WINDOWS: the build has the three windows, skyaim, axisaim and driftaim).
; Installs the programs into Program Files, Start-menu entries for the three
; windows, and (when chosen: the component, or /PATH on a silent install)
; the folder on the system PATH. The uninstaller removes what was installed
; and keeps the user's settings (%LOCALAPPDATA%\<program>), cygwin.txt and
; anything else the user put in the folder.
; A 64-bit installer: the programs are 64-bit, and so is wine here.
Target amd64-unicode
SetCompressor /SOLID lzma
RequestExecutionLevel admin

!include MUI2.nsh
!include LogicLib.nsh
!include FileFunc.nsh
!include StrFunc.nsh
!include WinMessages.nsh
!include x64.nsh

${StrStr}
${UnStrRep}

!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\aimkit"
!define ENVIRONMENT_KEY "SYSTEM\CurrentControlSet\Control\Session Manager\Environment"

Name "aimkit ${VERSION}"
OutFile "${OUTFILE}"
InstallDir "$PROGRAMFILES64\aimkit"
InstallDirRegKey HKLM "${UNINSTALL_KEY}" "InstallLocation"

!define MUI_ABORTWARNING
!insertmacro MUI_PAGE_LICENSE "${SOURCE}/licences/aimkit-COPYING.txt"
!insertmacro MUI_PAGE_COMPONENTS
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "English"

Section "aimkit (required)" SecPrograms
    SectionIn RO
    SetOutPath "$INSTDIR"
    File "${SOURCE}/aimkit.exe"
    File "${SOURCE}/shellscout.exe"
!ifdef WINDOWS
    File "${SOURCE}/skyaim.exe"
    File "${SOURCE}/axisaim.exe"
    File "${SOURCE}/driftaim.exe"
!endif
    File "${SOURCE}/README.txt"
    SetOutPath "$INSTDIR\licences"
    File "${SOURCE}/licences/*.*"
    SetOutPath "$INSTDIR"
    WriteUninstaller "$INSTDIR\uninstall.exe"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "aimkit"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\aimkit.exe"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
    WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
    WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
    WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
SectionEnd

Section "Start menu entries" SecMenu
    SetShellVarContext all
    CreateDirectory "$SMPROGRAMS\aimkit"
!ifdef WINDOWS
    CreateShortcut "$SMPROGRAMS\aimkit\skyaim.lnk" "$INSTDIR\skyaim.exe"
    CreateShortcut "$SMPROGRAMS\aimkit\axisaim.lnk" "$INSTDIR\axisaim.exe"
    CreateShortcut "$SMPROGRAMS\aimkit\driftaim.lnk" "$INSTDIR\driftaim.exe"
!endif
    CreateShortcut "$SMPROGRAMS\aimkit\Uninstall aimkit.lnk" "$INSTDIR\uninstall.exe"
SectionEnd

; The folder at the end of the system PATH, so a console finds aimkit.exe.
; A PATH too long for the installer's strings is left alone (it would be cut).
Section /o "aimkit on the PATH (for the console)" SecPath
    ReadRegStr $0 HKLM "${ENVIRONMENT_KEY}" "Path"
    StrLen $1 $0
    ${If} $1 > 900
        MessageBox MB_OK|MB_ICONEXCLAMATION "The PATH is too long to be changed here: add $INSTDIR to it yourself." /SD IDOK
        Return
    ${EndIf}
    ${StrStr} $2 "$0;" "$INSTDIR;"
    ${If} $2 == ""
        ${If} $0 == ""
            StrCpy $0 "$INSTDIR"
        ${Else}
            StrCpy $0 "$0;$INSTDIR"
        ${EndIf}
        WriteRegExpandStr HKLM "${ENVIRONMENT_KEY}" "Path" "$0"
        WriteRegDWORD HKLM "${UNINSTALL_KEY}" "AddedToPath" 1
        SendMessage ${HWND_BROADCAST} ${WM_SETTINGCHANGE} 0 "STR:Environment" /TIMEOUT=2000
    ${EndIf}
SectionEnd

LangString DESC_Programs ${LANG_ENGLISH} "aimkit.exe, shellscout.exe and the windows skyaim, axisaim and driftaim, with the licence texts."
LangString DESC_Menu ${LANG_ENGLISH} "Start-menu entries for skyaim, axisaim and driftaim."
LangString DESC_Path ${LANG_ENGLISH} "Adds the program folder to the system PATH, so a console finds aimkit.exe."
!insertmacro MUI_FUNCTION_DESCRIPTION_BEGIN
    !insertmacro MUI_DESCRIPTION_TEXT ${SecPrograms} $(DESC_Programs)
    !insertmacro MUI_DESCRIPTION_TEXT ${SecMenu} $(DESC_Menu)
    !insertmacro MUI_DESCRIPTION_TEXT ${SecPath} $(DESC_Path)
!insertmacro MUI_FUNCTION_DESCRIPTION_END

Function .onInit
    ${If} ${RunningX64}
        SetRegView 64
    ${Else}
        MessageBox MB_OK|MB_ICONSTOP "aimkit needs 64-bit Windows." /SD IDOK
        Abort
    ${EndIf}
    ; /PATH: the PATH component on a silent install too.
    ${GetParameters} $0
    ClearErrors
    ${GetOptions} $0 "/PATH" $1
    ${IfNot} ${Errors}
        SectionGetFlags ${SecPath} $1
        IntOp $1 $1 | ${SF_SELECTED}
        SectionSetFlags ${SecPath} $1
    ${EndIf}
FunctionEnd

Function un.onInit
    SetRegView 64
FunctionEnd

Section "Uninstall"
    SetShellVarContext all
    Delete "$INSTDIR\aimkit.exe"
    Delete "$INSTDIR\shellscout.exe"
    Delete "$INSTDIR\skyaim.exe"
    Delete "$INSTDIR\axisaim.exe"
    Delete "$INSTDIR\driftaim.exe"
    Delete "$INSTDIR\README.txt"
    RMDir /r "$INSTDIR\licences"
    Delete "$INSTDIR\uninstall.exe"
    ; Not /r: cygwin.txt and whatever the user keeps here stay.
    RMDir "$INSTDIR"
    Delete "$SMPROGRAMS\aimkit\skyaim.lnk"
    Delete "$SMPROGRAMS\aimkit\axisaim.lnk"
    Delete "$SMPROGRAMS\aimkit\driftaim.lnk"
    Delete "$SMPROGRAMS\aimkit\Uninstall aimkit.lnk"
    RMDir "$SMPROGRAMS\aimkit"
    ReadRegDWORD $0 HKLM "${UNINSTALL_KEY}" "AddedToPath"
    ${If} $0 == 1
        ReadRegStr $1 HKLM "${ENVIRONMENT_KEY}" "Path"
        ${UnStrRep} $1 "$1" ";$INSTDIR" ""
        WriteRegExpandStr HKLM "${ENVIRONMENT_KEY}" "Path" "$1"
        SendMessage ${HWND_BROADCAST} ${WM_SETTINGCHANGE} 0 "STR:Environment" /TIMEOUT=2000
    ${EndIf}
    DeleteRegKey HKLM "${UNINSTALL_KEY}"
SectionEnd
