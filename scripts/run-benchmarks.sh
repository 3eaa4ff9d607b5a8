#!/bin/sh
# Runs the benchmarks against a Release build: run-benchmarks.sh BUILD_DIR
set -eu
build=${1:-build}
/usr/bin/python3 bench/startup.py "$build/kalmirode" "$build/bench/kalmirode_floor"
/usr/bin/python3 bench/wishes.py "$build/bench/bench_wishes"
