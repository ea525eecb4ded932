#!/usr/bin/env bash
# The shared libraries export only their public classes: every strong
# defined dynamic symbol names a zu class or function (for libzunet also
# GSocket::GetError, the notification table base that hosts derive from, and
# the free function GetLine), and none of the core's
# C-style functions leaks out. Weak symbols are template and inline
# instantiations from the standard library headers and are not ours to hide.
set -euo pipefail
net=$1
base=$2
allowed='^((typeinfo (name )?for |vtable for |VTT for |guard variable for |(non-)?virtual thunk to )?(zu|_zu)|GSocket::GetError\(\)|((typeinfo (name )?for |vtable for )GSocketGUIFunctionsTable$)|GSocketGUIFunctionsTable::|GetLine\(|__odr_asan\.|(_init|_fini|_edata|_end|__bss_start)$)'

strong() {
  nm -DC --defined-only "$1" | awk '$2 !~ /^[WVwvu]$/ { $1=""; $2=""; sub(/^  /, ""); print }'
}

status=0
for lib in "$net" "$base"; do
  bad=$(strong "$lib" | grep -v -E "$allowed" || true)
  if [ -n "$bad" ]; then
    echo "$(basename "$lib") exports symbols outside its public API:"
    printf '%s\n' "$bad" | head -50
    status=1
  fi
done
netsyms=$(strong "$net")
if printf '%s\n' "$netsyms" | grep -E 'GAddress_|GSocket_|zu_sockops' >/dev/null; then
  echo "libzunet exports core internals"
  status=1
fi
printf '%s\n' "$netsyms" | grep -F 'GSocket::GetError()' >/dev/null || { echo "GSocket::GetError is not exported"; status=1; }
[ $status -eq 0 ] && echo "exports ok"
exit $status
