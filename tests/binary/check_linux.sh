#!/usr/bin/env bash
# Checks what the built Linux library may contain:
#   - it needs only libc and libm, and no glibc symbol version above 2.17;
#   - it exports exactly the names of src/exports.txt;
#   - it imports nothing but the runtime functions the kernels use (no allocator, no C++ runtime);
#   - the library holds no fused multiply-add, and each unit's objects keep the rules of
#     object_rules.sh (no FMA, nothing beyond AVX2, no AVX in the portable units, no symbol
#     defined by two units).
# Usage: check_linux.sh <library> <exports.txt> <unit_objects.txt>
set -euo pipefail
lib=$1 exports=$2 units=$3
fail=0
report() { echo "FAIL: $*"; fail=1; }
# shellcheck source=object_rules.sh
source "$(dirname "${BASH_SOURCE[0]}")/object_rules.sh"

needed=$(readelf -d "$lib" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' | sort)
for n in $needed; do
  case $n in libc.so.6|libm.so.6) ;; *) report "unexpected dependency $n" ;; esac
done
echo "dependencies: ${needed:-none}" | tr '\n' ' '; echo

maxver=$(objdump -T "$lib" | grep -o 'GLIBC_[0-9.]*' | sed 's/GLIBC_//' | sort -t. -k1,1n -k2,2n -k3,3n | tail -n1 || true)
echo "highest glibc version: ${maxver:-none}"
if [ -n "$maxver" ]; then
  newest=$(printf '%s\n2.17\n' "$maxver" | sort -t. -k1,1n -k2,2n -k3,3n | tail -n1)
  [ "$newest" = "2.17" ] || report "needs GLIBC_$maxver"
fi

expected=$(grep -v '^[[:space:]]*#' "$exports" | awk 'NF >= 2 {print $1}' | sort)
actual=$(nm -D --defined-only "$lib" | awk '{print $3}' | sed 's/@.*//' | sort)
if [ "$expected" != "$actual" ]; then
  report "export list differs from $exports"
  diff <(echo "$expected") <(echo "$actual") | sed 's/^/  /' || true
fi
echo "exports: $(echo "$actual" | wc -l)"

allowed='^(memcpy|memmove|memset|floor|floorf|sqrt|sqrtf|__tls_get_addr|__cxa_finalize|_ITM_deregisterTMCloneTable|_ITM_registerTMCloneTable|__gmon_start__|__stack_chk_fail|__memcpy_chk|__memset_chk|__memmove_chk)$'
imports=$(nm -D --undefined-only "$lib" | awk '{print $NF}' | sed 's/@.*//' | sort -u)
for s in $imports; do
  [[ $s =~ $allowed ]] || report "unexpected import $s"
done
echo "imports: $(echo $imports)"

if objdump -d --no-show-raw-insn "$lib" | grep -Eq "$fma_re"; then
  report "fused multiply-add in $lib"
  objdump -d --no-show-raw-insn "$lib" | grep -E "$fma_re" | head -5
fi

check_unit_objects "$units" objdump nm

[ $fail -eq 0 ] && echo "binary checks passed"
exit $fail
