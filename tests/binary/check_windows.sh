#!/usr/bin/env bash
# Checks the cross-built Windows DLL: it exports exactly the `all` names of src/exports.txt (the JNI
# entry points; plain kernel exports stay internal on Windows), imports only the system runtime
# (KERNEL32 and the C runtime), holds no fused multiply-add, and, given the build's list of unit
# objects, that each unit's objects keep the rules of object_rules.sh.
# Usage: check_windows.sh <dll> <exports.txt> [unit_objects.txt [objdump [nm]]]
set -euo pipefail
dll=$1 exports=$2 units=${3:-} objdump=${4:-x86_64-w64-mingw32-objdump}
nm_tool=${5:-x86_64-w64-mingw32-nm}
fail=0
report() { echo "FAIL: $*"; fail=1; }
# shellcheck source=object_rules.sh
source "$(dirname "${BASH_SOURCE[0]}")/object_rules.sh"

expected=$(grep -v '^[[:space:]]*#' "$exports" | awk 'NF >= 2 && $2 == "all" {print $1}' | sort)
actual=$("$objdump" -p "$dll" | sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/p' |
         sed -n 's/^[[:space:]]*\[[[:space:]]*[0-9]*\][[:space:]]*//p' | sort)
if [ "$expected" != "$actual" ]; then
  report "export list differs from $exports"
  diff <(echo "$expected") <(echo "$actual") | sed 's/^/  /' || true
fi
echo "exports: $(echo "$actual" | wc -l)"

dlls=$("$objdump" -p "$dll" | sed -n 's/^[[:space:]]*DLL Name: //p' | sort -u)
for d in $dlls; do
  case ${d,,} in kernel32.dll|msvcrt.dll|api-ms-win-crt-*.dll|ucrtbase.dll) ;;
    *) report "imports $d" ;;
  esac
done
echo "imports from: $(echo $dlls)"

if "$objdump" -d --no-show-raw-insn "$dll" | grep -Eq "$fma_re"; then
  report "fused multiply-add in $dll"
fi

if [ -n "$units" ]; then
  check_unit_objects "$units" "$objdump" "$nm_tool"
fi

[ $fail -eq 0 ] && echo "windows binary checks passed"
exit $fail
