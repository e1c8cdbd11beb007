#!/usr/bin/env bash
# Runs the Windows build of the tool under Wine, in a Wine prefix of the
# build's own. No display is used and no dialog can wait for an answer: the
# prefix is made without the .NET and HTML engines (whose installers would
# ask), and DISPLAY is unset.
#
#   wine.sh PREFIX start [EXE]    makes the prefix when it is missing and starts
#                                 its server, which stays until `stop`; fails
#                                 when EXE is given and missing
#   wine.sh PREFIX stop           ends that server and every program of the prefix
#   wine.sh PREFIX run EXE ARGS   runs EXE with ARGS; standard input, output and
#                                 the exit status are the program's
set -euo pipefail

prefix=$1
action=$2
shift 2

export WINEPREFIX=$prefix
export WINEDEBUG=-all
# Wine takes the Unix command line and file names in the locale's character
# set: UTF-8 makes a name such as ł.b reach the program as that name.
export LC_ALL=C.UTF-8
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
unset DISPLAY WAYLAND_DISPLAY

case $action in
  start)
    if [ $# -gt 0 ] && [ ! -f "$1" ]; then
      echo "wine.sh: no $1; build it first: cmake --workflow --preset mingw" >&2
      exit 1
    fi
    # The server and the programs that start with the prefix outlive this
    # script: none of them may hold the caller's output open.
    log=$prefix.log
    mkdir -p "$prefix"
    wineserver -k </dev/null >/dev/null 2>&1 || true  # one left by a run that was cut short
    wineserver -p </dev/null >"$log" 2>&1
    boot=--init
    [ -f "$prefix/system.reg" ] && boot=
    if ! wineboot $boot </dev/null >>"$log" 2>&1; then
      cat "$log" >&2
      exit 1
    fi
    ;;
  stop)
    wineserver -k </dev/null >/dev/null 2>&1 || true
    ;;
  run)
    exe=$1
    shift
    exec wine "$exe" "$@"
    ;;
  *)
    echo "usage: wine.sh PREFIX start|stop|run EXE ARGS..." >&2
    exit 2
    ;;
esac
