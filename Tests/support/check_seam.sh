#!/usr/bin/env bash
# Measures the seam between the add-on and the host: every undefined symbol of the bundle must be
# a host operation declared in Host/ and provided by the host library, or come from a system
# library the bundle links; and the bundle exports only its four entry functions.
# usage: check_seam.sh BUNDLE HOSTLIB HOSTDIR
set -euo pipefail
bundle="$1"; hostlib="$2"; hostdir="$3"
fail=0

exports=$(nm -D --defined-only "$bundle" | awk '$2 ~ /^[TDBRVW]$/ {print $3}' | sort)
want=$(printf '%s\n' CheckEnvironment FreeData Initialize RegisterInterface | sort)
if [ "$exports" != "$want" ]; then
  echo "seam: the bundle exports more or less than the four entry functions:"
  diff <(echo "$want") <(echo "$exports") || true
  fail=1
fi

hostdefs=$(nm -D --defined-only "$hostlib" | awk '{print $3}' | sort -u)
sysdefs=$(ldd "$bundle" | awk '/=>/ {print $3}' | grep -v "$(basename "$hostlib")" |
          xargs -r -n1 nm -D --defined-only 2>/dev/null | awk '{print $3}' | sed 's/@.*//' | sort -u)

while read -r kind sym; do
  base="${sym%%@*}"
  if grep -qxF "$base" <<<"$hostdefs"; then
    name=$(echo "$base" | c++filt | sed 's/\[abi:[^]]*\]//g; s/(.*//; s/.*:://; s/^.* //')
    if ! grep -rqw -- "$name" "$hostdir"; then
      echo "seam: host symbol not declared in Host/: $(echo "$base" | c++filt)"
      fail=1
    fi
  elif [[ "$sym" == *@* ]] || grep -qxF "$base" <<<"$sysdefs" || [ "$kind" = "w" ] || [ "$kind" = "v" ]; then
    :
  else
    echo "seam: undefined symbol from neither the host nor a system library: $(echo "$base" | c++filt)"
    fail=1
  fi
done < <(nm -D --undefined-only "$bundle" | awk '{print $1, $2}')

if nm -D "$bundle" | c++filt | grep -q 'vfsim::'; then
  echo "seam: the bundle refers to the simulator's own interface (vfsim::)"
  fail=1
fi
[ "$fail" -eq 0 ] && echo "seam: ok ($(nm -D --undefined-only "$bundle" | wc -l) undefined symbols checked)"
exit "$fail"
