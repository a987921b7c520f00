#!/usr/bin/env bash
# Checks what the built Linux library may contain:
#   - it needs only libc and libm, and no glibc symbol version above 2.17;
#   - it exports exactly the names of src/exports.txt;
#   - it imports nothing but the runtime functions the kernels use (no allocator, no C++ runtime);
#   - no object holds a fused multiply-add, and the portable units hold no AVX instruction;
#   - no symbol is defined by two build units (so the linker cannot merge their instances).
# Usage: check_linux.sh <library> <exports.txt> <unit_objects.txt>
set -euo pipefail
lib=$1 exports=$2 units=$3
fail=0
report() { echo "FAIL: $*"; fail=1; }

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

fma_re='\bv?f(n)?m(add|sub|addsub|subadd)[0-9]*(p|s)(s|d)\b'
if objdump -d --no-show-raw-insn "$lib" | grep -Eq "$fma_re"; then
  report "fused multiply-add in $lib"
  objdump -d --no-show-raw-insn "$lib" | grep -E "$fma_re" | head -5
fi

declare -A owner
while read -r unit objs; do
  for o in $objs; do
    if objdump -d --no-show-raw-insn "$o" | grep -Eq "$fma_re"; then
      report "fused multiply-add in $o"
    fi
    # The capability test asks for AVX2 only: no unit may use BMI, FMA, F16C, LZCNT or MOVBE.
    # (tzcnt is allowed: the compiler emits it as rep bsf, which runs as bsf everywhere, for
    # inputs known to be non-zero.)
    if objdump -d --no-show-raw-insn "$o" | awk -F'\t' 'NF >= 2 {print $2}' |
       grep -Eq '^(andn|bextr|blsi|blsmsk|blsr|bzhi|mulx|pdep|pext|rorx|sarx|shlx|shrx|lzcnt|movbe|vcvtph2ps|vcvtps2ph)\b'; then
      report "instruction beyond AVX2 in $o"
      objdump -d --no-show-raw-insn "$o" | awk -F'\t' 'NF >= 2 {print $2}' |
        grep -E '^(andn|bextr|blsi|blsmsk|blsr|bzhi|mulx|pdep|pext|rorx|sarx|shlx|shrx|lzcnt|movbe|vcvtph2ps|vcvtps2ph)\b' | head -3
    fi
    case $unit in
      vornhalite_native|cpu_features)
        # Any VEX- or EVEX-encoded instruction, or a ymm/zmm register, is AVX.
        if objdump -d --no-show-raw-insn "$o" | awk -F'\t' 'NF >= 2 {print $2}' |
           grep -Eq '^v[a-z]|%[yz]mm'; then
          report "AVX instruction in portable object $o"
          objdump -d --no-show-raw-insn "$o" | awk -F'\t' 'NF >= 2 {print $2}' | grep -E '^v[a-z]|%[yz]mm' | head -3
        fi ;;
    esac
    for s in $(nm --defined-only "$o" | awk '$2 ~ /^[TWVDBRtw]$/ && $2 !~ /^[tw]$/ {print $3}'); do
      if [ -n "${owner[$s]:-}" ] && [ "${owner[$s]}" != "$unit" ]; then
        report "symbol $s defined by units ${owner[$s]} and $unit"
      fi
      owner[$s]=$unit
    done
  done
done < "$units"

[ $fail -eq 0 ] && echo "binary checks passed"
exit $fail
