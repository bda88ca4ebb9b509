#!/bin/sh
# Compile or link launcher that records each command's CPU and wall time:
# cmake -DTAV_TIME_LOG=/abs/file appends "user sys wall output" per object.
log=$1
shift
out=""
prev=""
for a in "$@"; do
  [ "$prev" = "-o" ] && out=$a
  prev=$a
done
exec /usr/bin/time -a -o "$log" -f "%U %S %e $out" "$@"
