#!/usr/bin/env bash
# Builds the configuration reader's fuzz target with clang (libFuzzer and AddressSanitizer) and
# runs it on the seed corpus. Usage: run.sh [seconds, default 600] [extra libFuzzer arguments]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
seconds=${1:-600}
shift || true
out=${FUZZ_OUT:-/tmp/korvane-fuzz}

if ! command -v clang++ >/dev/null || ! ls /usr/lib/llvm-*/lib/clang/*/lib/linux/libclang_rt.fuzzer-x86_64.a >/dev/null 2>&1; then
  sudo=$([ "$(id -u)" = 0 ] && echo "" || echo sudo)
  $sudo apt-get update
  $sudo apt-get install -y clang libclang-rt-14-dev
fi

mkdir -p "$out/work"
clang++ -std=c++20 -g -O1 -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
  -I"$root" -I"$root/include" \
  "$here/config_reader_fuzz.cpp" \
  "$root/bus-utility/core/config_file_reader.cpp" \
  "$root/bus-utility/core/number_reading.cpp" \
  "$root/bus-utility/core/send_row.cpp" \
  "$root/bus-utility/core/model_table.cpp" \
  "$root/bus-utility/core/program_state.cpp" \
  -o "$out/config_reader_fuzz" -lpthread

# New inputs go to a scratch corpus; the committed seeds stay as they are.
exec "$out/config_reader_fuzz" "$out/work" "$here/corpus" -max_total_time="$seconds" \
  -max_len=16384 -print_final_stats=1 "$@"
