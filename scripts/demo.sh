#!/bin/sh
# make demo: build, then run tavload in a scratch folder.
set -e
build=${1:-build/release}
root=$(pwd)
rm -rf demo && mkdir -p demo
cd demo
"$root/$build/loader/tavload" || true
