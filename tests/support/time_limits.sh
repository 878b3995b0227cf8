# Time limits of the end-to-end scripts, for bash. Each guards against a
# hang only and lies far above the time its step takes on a busy machine;
# all are multiplied by NORVI_TEST_TIME_SCALE, a whole number (CTest passes
# the CMake cache value of that name; 1 when unset).

# seconds N: N seconds, scaled.
seconds() {
  local scale=${NORVI_TEST_TIME_SCALE:-1}
  case $scale in '' | *[!0-9]* | 0) scale=1 ;; esac
  echo $(($1 * scale))
}

# wait_until N COMMAND...: runs COMMAND every 0.1 s until it succeeds, for
# at most N seconds (scaled); fails when it never did.
wait_until() {
  local end=$((SECONDS + $(seconds "$1")))
  shift
  until "$@"; do
    ((SECONDS < end)) || return 1
    sleep 0.1
  done
}
