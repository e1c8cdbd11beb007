#!/usr/bin/env bash
# The Windows program is a 32-bit console executable that runs alone: it
# imports only DLLs that every Windows system has, none of the compiler's
# runtime (libstdc++-6.dll, libgcc_s_dw2-1.dll, libwinpthread-1.dll).
#
#   check_exe.sh EXE OBJDUMP
set -euo pipefail
exe=$1
objdump=$2

kind=$(file -b "$exe")
echo "$kind"
case $kind in
  "PE32 executable (console) Intel 80386, for MS Windows"*) ;;
  *) echo "not a 32-bit Windows console program"; exit 1 ;;
esac

status=0
imports=$("$objdump" -p "$exe" | sed -n 's/^\s*DLL Name: //p')
[ -n "$imports" ] || { echo "no imports found"; exit 1; }
for dll in $imports; do
  case ${dll,,} in
    kernel32.dll | msvcrt.dll | user32.dll | advapi32.dll | ntdll.dll) echo "imports $dll" ;;
    *) echo "imports $dll, which is not a system DLL"; status=1 ;;
  esac
done
exit $status
