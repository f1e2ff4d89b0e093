#!/usr/bin/env bash
# The program on a Wayland session with no X server: sway's headless backend
# with its software renderer, a private runtime folder, DISPLAY unset. The
# window appears in sway's tree, titled "Tavlinor", 393 x 241 pixels, and
# shows the plain face pixel for pixel; the compositor's close ends the
# program with status 0. With the software window surface forced on through
# SDL's own variable (which SDL's Wayland driver cannot give), the program
# names the step that failed, and why.
#   wayland_session_test.sh PROGRAM PLAIN_FACE_BMP
# Sway refuses to run as root: run as root, the test runs sway as the system
# user tavlinor-test, which it makes if it is missing. The program itself runs
# as the caller, as a user's own programs do.
set -euo pipefail
PROGRAM=$1 PLAIN_FACE=$2
user=tavlinor-test

work=$(mktemp -d)
runtime=$(mktemp -d)  # the session's XDG_RUNTIME_DIR, owned by sway's user
sway_pid=
program_pid=

# Ends process $1: asked first, then made to, if it has not ended 5 s on.
end_process() {
  kill "$1" 2>/dev/null || return 0
  for _ in $(seq 100); do kill -0 "$1" 2>/dev/null || return 0; sleep 0.05; done
  kill -KILL "$1" 2>/dev/null || true
}

cleanup() {
  [ -n "$program_pid" ] && end_process "$program_pid"
  if [ -n "$sway_pid" ]; then
    end_process "$sway_pid"
    wait "$sway_pid" 2>/dev/null || true
  fi
  [ -n "${KEEP_WORK:-}" ] && cp -r "$work" /tmp/wayland-e2e-work || true
  rm -rf "$work" "$runtime"
}
trap cleanup EXIT

fail() {
  echo "FAIL: $*" >&2
  [ -s "$work/sway.log" ] && { echo "--- sway's log:" >&2; tail -n 20 "$work/sway.log" >&2; }
  exit 1
}

for tool in sway swaymsg grim jq compare; do
  command -v "$tool" >/dev/null || fail "$tool is missing (scripts/install-deps.sh test installs it)"
done

# Not Xwayland: the session is to have no X server at all.
cat >"$runtime/config" <<'EOF'
xwayland disable
default_border none
default_floating_border none
for_window [title="^Tavlinor$"] floating enable
EOF

as_user=()
if [ "$(id -u)" = 0 ]; then
  if ! id -u "$user" >/dev/null 2>&1; then
    # Another test may make it at the same moment: only its absence afterwards is a failure.
    useradd --system --no-create-home --home-dir /nonexistent --shell /usr/sbin/nologin "$user" 2>"$work/useradd.log" ||
      id -u "$user" >/dev/null 2>&1 || fail "cannot make the user $user: $(cat "$work/useradd.log")"
  fi
  chown -R "$user:" "$runtime"
  as_user=(setpriv --reuid="$(id -u "$user")" --regid="$(id -g "$user")" --clear-groups)
fi
chmod 700 "$runtime"

env -i PATH="$PATH" HOME="$runtime" XDG_RUNTIME_DIR="$runtime" \
  WLR_BACKENDS=headless WLR_LIBINPUT_NO_DEVICES=1 WLR_RENDERER=pixman \
  "${as_user[@]}" sway -c "$runtime/config" >"$work/sway.log" 2>&1 &
sway_pid=$!

socket= ipc=
deadline=$((SECONDS + 10))
while [ "$SECONDS" -lt "$deadline" ]; do
  socket=$(cd "$runtime" && ls wayland-? 2>/dev/null | head -n 1) || true
  ipc=$(ls "$runtime"/sway-ipc.*.sock 2>/dev/null | head -n 1) || true
  [ -n "$socket" ] && [ -n "$ipc" ] && break
  kill -0 "$sway_pid" 2>/dev/null || fail "sway ended at its start"
  sleep 0.05
done
[ -n "$socket" ] && [ -n "$ipc" ] || fail "sway made no sockets in 10 s"
tree() { swaymsg -s "$ipc" -t get_tree; }
tree >/dev/null || fail "sway does not answer on $ipc"

# Starts the program on the session with the rest as environment settings.
# SDL's Wayland driver and Mesa's EGL leave memory unfreed at exit, in
# libraries unloaded before a sanitized build's leak check, which then cannot
# tell whose it is: leaks are checked in the X11 tests, not here.
start_program() {
  ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0" env -u DISPLAY XDG_RUNTIME_DIR="$runtime" WAYLAND_DISPLAY="$socket" XDG_CACHE_HOME="$work/cache" \
    SDL_VIDEODRIVER=wayland SDL_AUDIODRIVER=dummy "$@" "$PROGRAM" >"$work/program.log" 2>&1 &
  program_pid=$!
}

# Waits up to 20 s for the program to end; sets `status`.
wait_for_end() {
  local deadline=$((SECONDS + 20))
  while [ "$SECONDS" -lt "$deadline" ]; do kill -0 "$program_pid" 2>/dev/null || break; sleep 0.05; done
  kill -0 "$program_pid" 2>/dev/null && fail "the program is still running 20 s on: $(cat "$work/program.log")"
  status=0
  wait "$program_pid" || status=$?
  program_pid=
}

start_program
window=
deadline=$((SECONDS + 30))  # a sanitized build on a busy machine starts slowly
while [ "$SECONDS" -lt "$deadline" ]; do
  window=$(tree | jq -c --argjson pid "$program_pid" \
    '[.. | objects | select(.pid? == $pid and .name? == "Tavlinor")] | first // empty')
  [ -n "$window" ] && break
  kill -0 "$program_pid" 2>/dev/null || fail "the program ended without a window: $(cat "$work/program.log")"
  sleep 0.05
done
[ -n "$window" ] || fail "no window titled Tavlinor in sway's tree 30 s on: $(tree | jq -c '[.. | .name? // empty]')"
eval "$(jq -r '"x=\(.rect.x + .window_rect.x) y=\(.rect.y + .window_rect.y) w=\(.window_rect.width) h=\(.window_rect.height)"' <<<"$window")"
[ "$w" = 393 ] && [ "$h" = 241 ] || fail "the window is ${w}x${h}"

# What the compositor shows of the window: the plain face, its last row and column cut off.
convert "$PLAIN_FACE" -crop "${w}x${h}+0+0" +repage "$work/ref.png"
for _ in $(seq 10); do
  XDG_RUNTIME_DIR="$runtime" WAYLAND_DISPLAY="$socket" grim -g "$x,$y ${w}x${h}" "$work/shot.png" ||
    fail "grim took no screenshot"
  differing=$(compare -metric AE "$work/ref.png" "$work/shot.png" null: 2>&1 || true)
  [ "$differing" = 0 ] && break
  sleep 0.2
done
[ "$differing" = 0 ] || fail "the window does not show the plain face: $differing pixels differ"

swaymsg -s "$ipc" '[title="^Tavlinor$"] kill' >/dev/null || fail "sway could not close the window"
wait_for_end
[ "$status" = 0 ] || fail "closed, the program ended with status $status: $(cat "$work/program.log")"
[ ! -s "$work/program.log" ] || fail "the program wrote: $(cat "$work/program.log")"

# SDL's own variable wins over the program's choice; SDL's Wayland driver has
# no software surface, and SDL 2.26 says nothing of why.
start_program SDL_FRAMEBUFFER_ACCELERATION=0
wait_for_end
message=$(cat "$work/program.log")
[ "$status" = 1 ] || fail "with a software surface forced, the program ended with status $status: $message"
[ "$(wc -l <"$work/program.log")" = 1 ] && [[ $message =~ ^"tavlinor: cannot get the window's surface: ".+$ ]] ||
  fail "with a software surface forced, the program wrote: '$message'"
echo "$message"
echo "wayland session test passed"
