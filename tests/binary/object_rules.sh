# The per-unit rules every build's objects must keep, whatever the object format (sourced by the
# Linux and the Windows checks; `report` is the caller's):
#   - no object holds a fused multiply-add;
#   - no object uses an instruction beyond AVX2 (BMI, FMA, F16C, LZCNT, MOVBE), which the capability
#     test does not ask for (tzcnt is allowed: the compiler emits it as rep bsf, which runs as bsf
#     everywhere, for inputs known to be non-zero);
#   - the portable units (vornhalite_native, cpu_features) hold no AVX instruction at all;
#   - no symbol is defined by two build units (so the linker cannot merge their instances); the
#     read-only constants of the unit-independent namespace `vornhalite` (inline constexpr tables,
#     which a PE object keeps in a COMDAT section of each unit) are the same bits in every unit
#     and may be shared.
# Usage: check_unit_objects <unit_objects.txt> <objdump> <nm>

fma_re='\bv?f(n)?m(add|sub|addsub|subadd)[0-9]*(p|s)(s|d)\b'
beyond_avx2_re='^(andn|bextr|blsi|blsmsk|blsr|bzhi|mulx|pdep|pext|rorx|sarx|shlx|shrx|lzcnt|movbe|vcvtph2ps|vcvtps2ph)\b'

check_unit_objects() {
  local units=$1 objdump_tool=$2 nm_tool=$3
  local unit objs o s insns objects=0
  declare -A owner
  while read -r unit objs; do
    for o in $objs; do
      objects=$((objects + 1))
      insns=$("$objdump_tool" -d --no-show-raw-insn "$o" | awk -F'\t' 'NF >= 2 {print $2}')
      if grep -Eq "$fma_re" <<<"$insns"; then
        report "fused multiply-add in $o"
      fi
      if grep -Eq "$beyond_avx2_re" <<<"$insns"; then
        report "instruction beyond AVX2 in $o"
        grep -E "$beyond_avx2_re" <<<"$insns" | head -3
      fi
      case $unit in
        vornhalite_native|cpu_features)
          # Any VEX- or EVEX-encoded instruction, or a ymm/zmm register, is AVX.
          if grep -Eq '^v[a-z]|%[yz]mm' <<<"$insns"; then
            report "AVX instruction in portable object $o"
            grep -E '^v[a-z]|%[yz]mm' <<<"$insns" | head -3
          fi ;;
      esac
      for s in $("$nm_tool" --defined-only "$o" |
                 awk '$2 ~ /^[TWVDBR]$/ && !($2 == "R" && $3 ~ /^_ZN10vornhalite/) {print $3}'); do
        if [ -n "${owner[$s]:-}" ] && [ "${owner[$s]}" != "$unit" ]; then
          report "symbol $s defined by units ${owner[$s]} and $unit"
        fi
        owner[$s]=$unit
      done
    done
  done < "$units"
  echo "unit objects checked: $objects"
  [ "$objects" -gt 0 ] || report "no unit objects listed in $units"
}
