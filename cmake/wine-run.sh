#!/usr/bin/env bash
# Runs a Windows program under wine in the project's own 32-bit prefix, headless and quiet.
#   wine-run.sh --prepare        create the prefix once (idempotent)
#   wine-run.sh PROGRAM [ARGS]   run PROGRAM, passing its exit status through
set -euo pipefail

export WINEPREFIX="${QV_WINEPREFIX:-${HOME:-/root}/.local/share/quorvantine/wine32}"
export WINEARCH=win32
export WINEDEBUG="${WINEDEBUG:--all}"
# No desktop integration, no Mono or Gecko download prompts, no display.
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-mscoree,mshtml,winemenubuilder.exe=}"
unset DISPLAY WAYLAND_DISPLAY

wine_bin="$(command -v wine || true)"
[ -n "$wine_bin" ] || { echo "wine-run: wine is not installed (run scripts/setup.sh)" >&2; exit 127; }

prepare() {
  if [ -f "$WINEPREFIX/system.reg" ] && [ -f "$WINEPREFIX/.quorvantine-ready" ]; then
    return 0
  fi
  # One line, so that the first command with a Windows module is not silent for its ~10 s.
  echo "wine-run: preparing the wine prefix $WINEPREFIX (the first time only; a few seconds)" >&2
  mkdir -p "$(dirname "$WINEPREFIX")"
  wineboot --init >/dev/null 2>&1 || true
  wineserver --wait >/dev/null 2>&1 || true
  [ -f "$WINEPREFIX/system.reg" ] || { echo "wine-run: could not create the prefix $WINEPREFIX" >&2; exit 1; }
  touch "$WINEPREFIX/.quorvantine-ready"
}

if [ "${1:-}" = "--prepare" ]; then
  prepare
  exit 0
fi
prepare
exec "$wine_bin" "$@"
