#!/usr/bin/env bash
# Sets up a checkout on a Debian machine: installs the Debian packages that
# the build (and, with --tests, the tests) need and the machine lacks, makes
# the virtual environment .venv inside the checkout and builds and installs
# the package into it. Both commands of the README run it first.
#
#   scripts/setup.sh [--tests] [--packages-only] [EXTRA_DEBIAN_PACKAGE...]
#
#   --tests          also what the tests need, and the package's test extra
#   --packages-only  only the Debian packages (EXTRA ones included); no build
#
# A second run installs nothing and rebuilds only what changed. Packages are
# installed with apt-get when running as root, with sudo when it needs no
# password; otherwise the script stops before building and prints the one
# command to run.
set -euo pipefail
cd "$(dirname "$0")/.."

# ---- Debian packages: the one list --------------------------------------
# What the build needs: pkg-config finds the libraries, whose -dev packages
# bring their headers (regular expressions; zlib to deflate and inflate the
# parts of an .xlsx package; expat to parse them when reading).
BUILD_PACKAGES=(pkg-config libpcre2-dev zlib1g-dev libexpat1-dev)
# What the tests need on top: GoogleTest for the engine's C++ tests, and a
# headless LibreOffice that opens the files we write.
TEST_PACKAGES=(libgtest-dev libreoffice-calc-nogui)
# Checked for below and installed only when missing: a C++ compiler (g++),
# venv support (python3-venv) and the headers of the interpreter
# (python3-dev), which Debian's own Python keeps in separate packages.

tests=0
packages_only=0
extra=()
for arg in "$@"; do
    case "$arg" in
        --tests) tests=1 ;;
        --packages-only) packages_only=1 ;;
        -*) echo "setup.sh: unknown option $arg" >&2; exit 2 ;;
        *) extra+=("$arg") ;;
    esac
done

say() { echo "setup: $*"; }

python=${PYTHON:-python3}
if ! command -v "$python" >/dev/null; then
    echo "setup: no $python on PATH; install Python 3.10 or newer (apt-get install python3)" >&2
    exit 1
fi
if ! "$python" -c 'import sys; sys.exit(sys.version_info < (3, 10))'; then
    echo "setup: $("$python" --version 2>&1) is too old; brindel needs Python 3.10 or newer" >&2
    exit 1
fi

wanted=("${BUILD_PACKAGES[@]}")
if [[ $tests == 1 ]]; then wanted+=("${TEST_PACKAGES[@]}"); fi
wanted+=("${extra[@]}")
if ! command -v c++ >/dev/null && ! command -v g++ >/dev/null; then wanted+=(g++); fi
if [[ ! -d .venv ]] && ! "$python" -c 'import ensurepip' 2>/dev/null; then wanted+=(python3-venv); fi
if ! "$python" -c 'import os, sysconfig, sys
sys.exit(not os.path.exists(os.path.join(sysconfig.get_paths()["include"], "Python.h")))'; then
    wanted+=(python3-dev)
fi

missing=()
for p in "${wanted[@]}"; do
    status=$(dpkg-query -W -f='${db:Status-Abbrev}' "$p" 2>/dev/null || true)
    [[ $status == ii* ]] || missing+=("$p")
done

if (( ${#missing[@]} )); then
    if [[ $(id -u) == 0 ]]; then
        sudo=()
    elif command -v sudo >/dev/null && sudo -n true 2>/dev/null; then
        sudo=(sudo)
    else
        echo "setup: these Debian packages are missing: ${missing[*]}" >&2
        echo "setup: install them with this command, then run this one again:" >&2
        echo "" >&2
        echo "    sudo apt-get install -y ${missing[*]}" >&2
        exit 1
    fi
    say "installing Debian packages: ${missing[*]}"
    export DEBIAN_FRONTEND=noninteractive
    "${sudo[@]}" apt-get update -qq
    "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

if [[ $packages_only == 1 ]]; then exit 0; fi

# ---- the virtual environment and the build ------------------------------
if [[ ! -x .venv/bin/python ]]; then
    say "creating the virtual environment .venv"
    "$python" -m venv .venv
fi
venv_python=$PWD/.venv/bin/python
export PATH="$PWD/.venv/bin:$PATH"

# The build tools live in the venv, so that the build runs without
# isolation and reuses its build directory (build/<wheel tag>): a second
# build only recompiles what changed.
if ! "$venv_python" -c 'import scikit_build_core' 2>/dev/null ||
    [[ ! -x .venv/bin/cmake || ! -x .venv/bin/ninja ]]; then
    say "installing the build tools into .venv"
    "$venv_python" -m pip install --quiet --disable-pip-version-check \
        "scikit-build-core>=0.10" cmake ninja
fi

extras=xlsx
if [[ $tests == 1 ]]; then extras=test; fi
say "building and installing brindel[$extras] into .venv"
"$venv_python" -m pip install --quiet --disable-pip-version-check --no-build-isolation \
    ".[$extras]"
