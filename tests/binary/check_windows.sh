#!/usr/bin/env bash
# Checks the cross-built Windows DLL: it exports exactly the `all` names of src/exports.txt (the JNI
# entry points; plain kernel exports stay internal on Windows), imports only the system runtime
# (KERNEL32 and the C runtime), and holds no fused multiply-add.
# Usage: check_windows.sh <dll> <exports.txt> [objdump]
set -euo pipefail
dll=$1 exports=$2 objdump=${3:-x86_64-w64-mingw32-objdump}
fail=0
report() { echo "FAIL: $*"; fail=1; }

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

if "$objdump" -d --no-show-raw-insn "$dll" | grep -Eq '\bv?f(n)?m(add|sub|addsub|subadd)[0-9]*(p|s)(s|d)\b'; then
  report "fused multiply-add in $dll"
fi

[ $fail -eq 0 ] && echo "windows binary checks passed"
exit $fail
