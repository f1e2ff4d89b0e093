# Sourced by the private sound-server scripts.

# Stops the child process $1: TERM, then KILL if it is still there after
# 5 s; reaps it.
stop_child() {
  local pid=$1 i
  kill -TERM "$pid" 2>/dev/null || return 0
  for ((i = 0; i < 50; i++)); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  kill -KILL "$pid" 2>/dev/null
  wait "$pid" 2>/dev/null
  return 0
}
