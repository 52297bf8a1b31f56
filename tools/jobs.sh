#!/usr/bin/env bash
# Parallel compile jobs: one per core, but no more than the available memory
# holds (a translation unit with Armadillo and Rcpp takes about 1 GiB).
# QUILLMOOR_JOBS caps the count, for several builds running side by side.
cores=$(nproc 2>/dev/null || echo 2)
mem_kib=$(awk '/MemAvailable/ {print $2}' /proc/meminfo 2>/dev/null || echo 0)
by_mem=$(( mem_kib / 1100000 ))
[ "$by_mem" -lt 1 ] && by_mem=1
[ "$mem_kib" -eq 0 ] && by_mem=$cores
jobs=$(( cores < by_mem ? cores : by_mem ))
case "${QUILLMOOR_JOBS:-}" in
  ''|*[!0-9]*) ;;
  *) [ "$QUILLMOOR_JOBS" -ge 1 ] && [ "$QUILLMOOR_JOBS" -lt "$jobs" ] && jobs=$QUILLMOOR_JOBS ;;
esac
echo "$jobs"
