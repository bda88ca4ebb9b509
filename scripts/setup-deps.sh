#!/bin/sh
# Installs what the build and the tests need and a fresh Debian machine
# lacks: cmake, g++, make, GNU Bison and GoogleTest.  Run first by
# `make build`, `make demo`, `make test` and .ci/run; does nothing when all
# of them are present.
set -eu

need=""
command -v cmake >/dev/null 2>&1 || need="$need cmake"
command -v g++   >/dev/null 2>&1 || need="$need g++"
command -v make  >/dev/null 2>&1 || need="$need make"
command -v bison >/dev/null 2>&1 || need="$need bison"
[ -f /usr/include/gtest/gtest.h ] || need="$need libgtest-dev"
[ -z "$need" ] && exit 0

echo "setup-deps: installing$need"
SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"
$SUDO apt-get update
# shellcheck disable=SC2086
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y --no-install-recommends $need
