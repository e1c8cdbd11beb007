#!/usr/bin/env bash
# The Windows program is a 32-bit console executable that runs alone: it
# imports only DLLs that every Windows system has, none of the compiler's
# runtime (libstdc++-6.dll, libgcc_s_dw2-1.dll, libwinpthread-1.dll). It is
# large-address-aware, so that 64-bit Windows gives it 4 GiB of address
# space for the scripts it holds whole.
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
headers=$("$objdump" -p "$exe")
if grep -qi '^\s*large address aware' <<<"$headers"; then
  echo "large-address-aware"
else
  echo "not large-address-aware"
  status=1
fi
imports=$(sed -n 's/^\s*DLL Name: //p' <<<"$headers")
[ -n "$imports" ] || { echo "no imports found"; exit 1; }
for dll in $imports; do
  case ${dll,,} in
    kernel32.dll | msvcrt.dll | user32.dll | advapi32.dll | shell32.dll | ntdll.dll) echo "imports $dll" ;;
    *) echo "imports $dll, which is not a system DLL"; status=1 ;;
  esac
done
exit $status
