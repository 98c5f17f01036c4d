; The installer of the frei0r effects for Shotcut and Kdenlive on Windows (made by
; scripts/windows_editors.sh with Debian's makensis, from the folder laid out as the zip).
;
; It finds the editors through their uninstall entries in the registry (HKLM and HKCU,
; the 64-bit and the 32-bit views: InstallLocation, else the folder of DisplayIcon, else
; that of UninstallString), or installs into a folder the user picks (/D=<folder> for a
; silent install, which then installs there alone). Into each folder:
;   lib\frei0r-1\, share\mlt\frei0r\      for either editor
;   share\shotcut\qml\filters\<module>\   where shotcut.exe is
;   share\kdenlive\                       where bin\kdenlive.exe is
; (a folder holding neither program gets all of it), and lumaweave-fx\ with the
; uninstaller and the record of what was installed: "F <file>" for every file, "D <dir>"
; for every folder that was not there before, "K <key>" for the uninstall entry. The
; uninstaller removes exactly those, so the editor's own files stay as they were.
;
; Defines from the command line: VERSION, and the current folder holds files.nsh (the
; Install* functions, generated from the tree) and tree\ (the zip's contents).

Unicode true
Target amd64-unicode
SetCompressor /SOLID lzma
RequestExecutionLevel admin

!include MUI2.nsh
!include LogicLib.nsh
!include FileFunc.nsh
!include Sections.nsh

!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall"
!define OWN_FOLDER "lumaweave-fx"

Name "lumaweave-fx ${VERSION} for Shotcut and Kdenlive"
OutFile "lumaweave-fx-${VERSION}-editors-setup.exe"
; No default folder: the editors' folders come from the registry, or from the user.
InstallDir ""
ShowInstDetails show
ShowUninstDetails show

Var ShotcutDir
Var KdenliveDir
Var Target
Var Kind
Var Record
Var ShotcutText
Var KdenliveText

!define MUI_COMPONENTSPAGE_TEXT_TOP "The effects are installed into each editor ticked below, \
  found through its uninstall entry; tick $\"Another folder$\" to name an editor's folder \
  yourself (the one holding shotcut.exe, or Kdenlive's, which holds bin\kdenlive.exe)."
!insertmacro MUI_PAGE_COMPONENTS
!define MUI_PAGE_CUSTOMFUNCTION_PRE FolderPagePre
!define MUI_PAGE_CUSTOMFUNCTION_LEAVE FolderPageLeave
!define MUI_DIRECTORYPAGE_TEXT_TOP "The folder of Shotcut (where shotcut.exe is) or of \
  Kdenlive (the folder holding bin\kdenlive.exe)."
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "English"

!include "files.nsh"

; The folder a registry value names: the value itself (InstallLocation), or the folder of
; the program it names, quoted or not, with an icon index or arguments after it
; (DisplayIcon, UninstallString). Stack: value in, folder out.
Function FolderOfValue
  Exch $0
  Push $1
  Push $2
  StrCpy $1 $0 1
  ${If} $1 == '"'
    StrCpy $0 $0 "" 1
    StrCpy $2 0
    ${Do}
      StrCpy $1 $0 1 $2
      ${IfThen} $1 == '"' ${|} ${ExitDo} ${|}
      ${IfThen} $1 == "" ${|} ${ExitDo} ${|}
      IntOp $2 $2 + 1
    ${Loop}
    StrCpy $0 $0 $2
  ${EndIf}
  StrCpy $2 0
  ${Do}
    StrCpy $1 $0 4 $2
    ${IfThen} $1 == "" ${|} ${ExitDo} ${|}
    ${If} $1 == ".exe"
      IntOp $2 $2 + 4
      StrCpy $0 $0 $2
      ${GetParent} $0 $0
      ${ExitDo}
    ${EndIf}
    IntOp $2 $2 + 1
  ${Loop}
  StrCpy $1 $0 1 -1
  ${IfThen} $1 == "\" ${|} StrCpy $0 $0 -1 ${|}
  Pop $2
  Pop $1
  Exch $0
FunctionEnd

; One uninstall entry: $2 DisplayName, $3 InstallLocation, $4 DisplayIcon, $5
; UninstallString. An entry named Shotcut... whose folder holds shotcut.exe, or named
; Kdenlive... whose folder (or its parent, for a program in bin\) holds bin\kdenlive.exe.
Function ConsiderEntry
  StrCpy $6 $2 7
  StrCpy $7 $2 8
  ${If} $6 == "Shotcut"
  ${OrIf} $7 == "Kdenlive"
    ${ForEach} $8 3 5 + 1
      ${If} $8 == 3
        Push $3
      ${ElseIf} $8 == 4
        Push $4
      ${Else}
        Push $5
      ${EndIf}
      Call FolderOfValue
      Pop $9
      ${If} $9 == ""
        ${Continue}
      ${EndIf}
      ${If} $6 == "Shotcut"
      ${AndIf} $ShotcutDir == ""
      ${AndIf} ${FileExists} "$9\shotcut.exe"
        StrCpy $ShotcutDir $9
      ${ElseIf} $7 == "Kdenlive"
      ${AndIf} $KdenliveDir == ""
        ${If} ${FileExists} "$9\bin\kdenlive.exe"
          StrCpy $KdenliveDir $9
        ${ElseIf} ${FileExists} "$9\kdenlive.exe"
          ${GetParent} $9 $KdenliveDir
        ${EndIf}
      ${EndIf}
    ${Next}
  ${EndIf}
FunctionEnd

!macro ScanUninstallEntries ROOT
  StrCpy $0 0
  ${Do}
    EnumRegKey $1 ${ROOT} "${UNINSTALL_KEY}" $0
    ${IfThen} $1 == "" ${|} ${ExitDo} ${|}
    ReadRegStr $2 ${ROOT} "${UNINSTALL_KEY}\$1" DisplayName
    ReadRegStr $3 ${ROOT} "${UNINSTALL_KEY}\$1" InstallLocation
    ReadRegStr $4 ${ROOT} "${UNINSTALL_KEY}\$1" DisplayIcon
    ReadRegStr $5 ${ROOT} "${UNINSTALL_KEY}\$1" UninstallString
    Call ConsiderEntry
    IntOp $0 $0 + 1
  ${Loop}
!macroend

Function FindEditors
  StrCpy $ShotcutDir ""
  StrCpy $KdenliveDir ""
  SetRegView 64
  !insertmacro ScanUninstallEntries HKLM
  !insertmacro ScanUninstallEntries HKCU
  SetRegView 32
  !insertmacro ScanUninstallEntries HKLM
  !insertmacro ScanUninstallEntries HKCU
  SetRegView 64
FunctionEnd

; Installs into $Target: its kind from what it holds, the record opened for appending
; (a second installation adds to the first's record, so its folders are still removed).
Function InstallInto
  ${If} $Target == ""
  ${OrIfNot} ${FileExists} "$Target\*.*"
    SetErrorLevel 2
    MessageBox MB_OK|MB_ICONSTOP "No editor's folder to install into: '$Target'. \
      Name Shotcut's or Kdenlive's folder (/D=<folder> when silent)." /SD IDOK
    Abort
  ${EndIf}
  ; Kdenlive's bin\ named instead of its folder: the folder above it.
  ${If} ${FileExists} "$Target\kdenlive.exe"
  ${AndIfNot} ${FileExists} "$Target\bin\kdenlive.exe"
    ${GetParent} $Target $Target
  ${EndIf}
  ${If} ${FileExists} "$Target\shotcut.exe"
    StrCpy $Kind shotcut
  ${ElseIf} ${FileExists} "$Target\bin\kdenlive.exe"
    StrCpy $Kind kdenlive
  ${Else}
    StrCpy $Kind folder
  ${EndIf}
  DetailPrint "Installing into $Target ($Kind)"
  StrCpy $0 0
  ${IfNot} ${FileExists} "$Target\${OWN_FOLDER}\*.*"
    StrCpy $0 1
    CreateDirectory "$Target\${OWN_FOLDER}"
  ${EndIf}
  ClearErrors
  FileOpen $Record "$Target\${OWN_FOLDER}\installed.txt" a
  ${If} ${Errors}
    SetErrorLevel 2
    MessageBox MB_OK|MB_ICONSTOP "Cannot write into $Target." /SD IDOK
    Abort
  ${EndIf}
  FileSeek $Record 0 END
  ${If} $0 == 1
    FileWrite $Record "D ${OWN_FOLDER}$\r$\n"
  ${EndIf}
  Call InstallCommon
  ${If} $Kind != kdenlive
    Call InstallShotcut
  ${EndIf}
  ${If} $Kind != shotcut
    Call InstallKdenlive
  ${EndIf}
  WriteUninstaller "$Target\${OWN_FOLDER}\uninstall.exe"
  FileWrite $Record "F ${OWN_FOLDER}\uninstall.exe$\r$\n"
  FileWrite $Record "F ${OWN_FOLDER}\installed.txt$\r$\n"
  StrCpy $1 "${UNINSTALL_KEY}\lumaweave-fx-editors-$Kind"
  FileWrite $Record "K lumaweave-fx-editors-$Kind$\r$\n"
  FileClose $Record
  SetRegView 64
  WriteRegStr HKLM $1 DisplayName "lumaweave-fx ${VERSION} effects ($Target)"
  WriteRegStr HKLM $1 DisplayVersion "${VERSION}"
  WriteRegStr HKLM $1 Publisher "lumaweave-fx"
  WriteRegStr HKLM $1 InstallLocation "$Target\${OWN_FOLDER}"
  WriteRegStr HKLM $1 UninstallString '"$Target\${OWN_FOLDER}\uninstall.exe"'
  WriteRegStr HKLM $1 QuietUninstallString '"$Target\${OWN_FOLDER}\uninstall.exe" /S'
  WriteRegDWORD HKLM $1 NoModify 1
  WriteRegDWORD HKLM $1 NoRepair 1
FunctionEnd

Section "Shotcut" SecShotcut
  AddSize ${LW_TREE_KB}
  StrCpy $Target $ShotcutDir
  Call InstallInto
SectionEnd

Section "Kdenlive" SecKdenlive
  AddSize ${LW_TREE_KB}
  StrCpy $Target $KdenliveDir
  Call InstallInto
SectionEnd

Section /o "Another folder" SecFolder
  AddSize ${LW_TREE_KB}
  StrCpy $Target $INSTDIR
  Call InstallInto
SectionEnd

!insertmacro MUI_FUNCTION_DESCRIPTION_BEGIN
  !insertmacro MUI_DESCRIPTION_TEXT ${SecShotcut} $ShotcutText
  !insertmacro MUI_DESCRIPTION_TEXT ${SecKdenlive} $KdenliveText
  !insertmacro MUI_DESCRIPTION_TEXT ${SecFolder} "Into a folder you pick on the next page."
!insertmacro MUI_FUNCTION_DESCRIPTION_END

Function .onInit
  Call FindEditors
  StrCpy $ShotcutText "No Shotcut was found in the registry: name its folder with Another folder."
  StrCpy $KdenliveText "No Kdenlive was found in the registry: name its folder with Another folder."
  ${If} $ShotcutDir != ""
    StrCpy $ShotcutText "Into Shotcut's folder $ShotcutDir: lib\frei0r-1, share\mlt and share\shotcut."
  ${EndIf}
  ${If} $KdenliveDir != ""
    StrCpy $KdenliveText "Into Kdenlive's folder $KdenliveDir: lib\frei0r-1, share\mlt and share\kdenlive."
  ${EndIf}
  ${If} $INSTDIR != ""
    ; A folder named with /D=: that folder alone.
    !insertmacro UnselectSection ${SecShotcut}
    !insertmacro UnselectSection ${SecKdenlive}
    !insertmacro SelectSection ${SecFolder}
  ${Else}
    ${If} $ShotcutDir == ""
      SectionSetText ${SecShotcut} "Shotcut (not found)"
      !insertmacro UnselectSection ${SecShotcut}
      !insertmacro SetSectionFlag ${SecShotcut} ${SF_RO}
    ${Else}
      SectionSetText ${SecShotcut} "Shotcut: $ShotcutDir"
    ${EndIf}
    ${If} $KdenliveDir == ""
      SectionSetText ${SecKdenlive} "Kdenlive (not found)"
      !insertmacro UnselectSection ${SecKdenlive}
      !insertmacro SetSectionFlag ${SecKdenlive} ${SF_RO}
    ${Else}
      SectionSetText ${SecKdenlive} "Kdenlive: $KdenliveDir"
    ${EndIf}
    ${If} $ShotcutDir == ""
    ${AndIf} $KdenliveDir == ""
      !insertmacro SelectSection ${SecFolder}
    ${EndIf}
  ${EndIf}
FunctionEnd

Function FolderPagePre
  ${IfNot} ${SectionIsSelected} ${SecFolder}
    Abort
  ${EndIf}
FunctionEnd

Function FolderPageLeave
  ${IfNot} ${FileExists} "$INSTDIR\*.*"
    MessageBox MB_OK|MB_ICONEXCLAMATION "$INSTDIR is not a folder."
    Abort
  ${EndIf}
FunctionEnd

; A line of the record without its line end.
Function un.Chomp
  Exch $0
  Push $1
  ${Do}
    StrCpy $1 $0 1 -1
    ${If} $1 == "$\r"
    ${OrIf} $1 == "$\n"
      StrCpy $0 $0 -1
    ${Else}
      ${ExitDo}
    ${EndIf}
  ${Loop}
  Pop $1
  Exch $0
FunctionEnd

; The uninstaller (in <editor>\lumaweave-fx\, run from a copy in the temporary folder):
; the record's files, then its folders where they are empty, deepest first (passes until
; none more goes), then the uninstall entry if it still names this uninstaller.
Section Uninstall
  ${GetParent} $INSTDIR $Target
  InitPluginsDir
  StrCpy $R0 "$PLUGINSDIR\installed.txt"
  CopyFiles /SILENT "$INSTDIR\installed.txt" $R0
  ${IfNot} ${FileExists} $R0
    SetErrorLevel 2
    MessageBox MB_OK|MB_ICONSTOP "$INSTDIR\installed.txt is missing: nothing removed." /SD IDOK
    Abort
  ${EndIf}
  StrCpy $R2 ""
  FileOpen $R1 $R0 r
  ${Do}
    ClearErrors
    FileRead $R1 $0
    ${IfThen} ${Errors} ${|} ${ExitDo} ${|}
    Push $0
    Call un.Chomp
    Pop $0
    StrCpy $1 $0 2
    StrCpy $2 $0 "" 2
    ${If} $1 == "F "
      Delete "$Target\$2"
    ${ElseIf} $1 == "K "
      StrCpy $R2 $2
    ${EndIf}
  ${Loop}
  FileClose $R1
  ${Do}
    StrCpy $3 0
    FileOpen $R1 $R0 r
    ${Do}
      ClearErrors
      FileRead $R1 $0
      ${IfThen} ${Errors} ${|} ${ExitDo} ${|}
      Push $0
      Call un.Chomp
      Pop $0
      StrCpy $1 $0 2
      StrCpy $2 $0 "" 2
      ${If} $1 == "D "
      ${AndIf} ${FileExists} "$Target\$2\*.*"
        RMDir "$Target\$2"
        ${IfNot} ${FileExists} "$Target\$2\*.*"
          IntOp $3 $3 + 1
        ${EndIf}
      ${EndIf}
    ${Loop}
    FileClose $R1
  ${LoopWhile} $3 > 0
  ${If} $R2 != ""
    SetRegView 64
    ReadRegStr $0 HKLM "${UNINSTALL_KEY}\$R2" UninstallString
    ${If} $0 == '"$INSTDIR\uninstall.exe"'
      DeleteRegKey HKLM "${UNINSTALL_KEY}\$R2"
    ${EndIf}
  ${EndIf}
SectionEnd
