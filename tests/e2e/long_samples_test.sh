#!/usr/bin/env bash
# A user's own recordings: every plain key holds a 30 s 44.1 kHz stereo
# recording (a steady tone of its own pitch), which the player must resample.
# A glide across both rows that stops on a key settles on that key's tone;
# then the vibrato lever still swaps the face at once, and the power lever
# switches the instrument off.
#   long_samples_test.sh PROGRAM TOOLS PLAIN_FACE_BMP VIBRATO_FACE_BMP
PROGRAM=$1 TOOLS=$2 PLAIN_FACE=$3 VIBRATO_FACE=$4
source "$(dirname "$0")/session.sh"

# The program reads its samples beside its real file: a copy of both.
program_dir="$work/program"
mkdir -p "$program_dir"
cp "$PROGRAM" "$program_dir/"
cp "$(dirname "$(realpath "$PROGRAM")")"/*.wav "$(dirname "$(realpath "$PROGRAM")")"/*.WAV "$program_dir/"
PROGRAM="$program_dir/$(basename "$PROGRAM")"

# Plain notes in key order, lower row then upper row; note i sounds at 300 + 100 i Hz.
notes=(a2 b2 c3 d3 e3 f3 g3 a3 b3 c4 d4 e4 a#2 c#3 d#3 f#3 g#3 a#3 c#4 d#4)
pitch() { echo $((300 + 100 * $1)); }
for i in "${!notes[@]}"; do
  sox -n -r 44100 -c 2 -b 16 "$program_dir/${notes[$i]}.wav" synth 30 sine "$(pitch "$i")" vol 0.5 ||
    fail "sox could not write ${notes[$i]}.wav"
done

# The dominant pitch (Hz) of the last $1 seconds heard, by sox's zero-crossing count.
last_pitch() {
  sox -t raw -r 48000 -e floating-point -b 32 -c 1 "$work/audio.raw" -n trim "-$1" stat 2>&1 |
    awk '/Rough   frequency/ { print $3 }'
}
last_level() {
  sox -t raw -r 48000 -e floating-point -b 32 -c 1 "$work/audio.raw" -n trim "-$1" stat 2>&1 |
    awk '/RMS     amplitude/ { print $3 }'
}

start_display
start_program
sleep 0.3  # past the start-up lock

# Across the lower row left to right, back along the upper row, then down onto
# lower key 8 (a3): a pointer move every 15 ms, a key every 60 to 75 ms.
glide=()
for x in $(seq 75 5 377); do glide+=(mousemove $((win_x + x)) $((win_y + 214)) sleep 0.015); done
for x in $(seq 377 -5 75); do glide+=(mousemove $((win_x + x)) $((win_y + 190)) sleep 0.015); done
for x in $(seq 75 5 260); do glide+=(mousemove $((win_x + x)) $((win_y + 200)) sleep 0.015); done
glide+=(mousemove $((win_x + 260)) $((win_y + 214)))
xdotool "${glide[@]}"
sleep 0.6

expected=$(pitch 7)  # a3
got=$(last_pitch 0.3)
level=$(last_level 0.3)
awk -v got="$got" -v want="$expected" 'BEGIN { exit !(got > want * 0.97 && got < want * 1.03) }' ||
  fail "after the glide the sound is at ${got:-no} Hz, not a3's $expected Hz"
awk -v level="$level" 'BEGIN { exit !(level > 0.2) }' || fail "after the glide the sound is too faint: RMS $level"

click 43 200  # vibrato lever
expect_face "$VIBRATO_FACE"
sleep 0.5          # the lever's lock runs out
click 17 200       # power lever
# The program ends; its exit status is window_test.sh's and levers_test.sh's
# to check.
for _ in $(seq 100); do kill -0 "$program_pid" 2>/dev/null || break; sleep 0.05; done
kill -0 "$program_pid" 2>/dev/null && fail "the power lever did not end the program"
echo "long samples test passed"
