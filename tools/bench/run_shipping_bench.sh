#!/usr/bin/env bash
# Benchmark of log shipping (not a test): builds shipping_bench in the Linux
# build and runs it against a fresh local mock collector.
set -euo pipefail
cd "$(dirname "$0")/../.."
cmake --build --preset linux --target shipping_bench
python3 tools/testserver/run_with_server.py -- build/linux/bin/shipping_bench
