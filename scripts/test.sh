#!/usr/bin/env bash
# Sets up the checkout (scripts/setup.sh --tests: Debian packages, .venv,
# the package built and installed with its test extra), then runs every
# test: the Python suite against the installed module and the engine's C++
# unit tests.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh --tests
export PATH="$PWD/.venv/bin:$PATH"

python -m pytest -q

cmake -S . -B build/cpp-tests -G Ninja -DBRINDEL_MODULE=OFF -DBRINDEL_TESTS=ON >/dev/null
cmake --build build/cpp-tests
ctest --test-dir build/cpp-tests --output-on-failure
