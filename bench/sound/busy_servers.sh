#!/usr/bin/env bash
# The tunes of kvantometrika through a sound server on a busy machine, with
# the reference player aplay recorded in the same runs: each run records a
# null sink's monitor while the program plays its two tunes (standard input
# at its end) and then aplay plays the same four notes from a WAV file, all
# of them (server, recorder, program, player) on two processors beside busy
# loops, none of them at a real-time priority. A run is "whole" when its four notes are at their pitch within 2 %,
# each sounded 209.4 ms within 6 ms and the silent part inside each tune
# 29.2 ms within 6 ms; aplay's notes in the same recording tell whether the
# recording itself lost samples. Prints figures only.
#   bench/sound/busy_servers.sh PROGRAM [pulse|pipewire] [RUNS] [BUSY_LOOPS] [CPUS]
#   (default: pulse, 5 runs, 6 busy loops, processors 0,1)
# Needs pulseaudio and pulseaudio-utils (pulse), or pipewire, pipewire-bin and
# wireplumber and dbus (pipewire; ALSA's pipewire plugin is taken from the package
# pipewire-alsa, unpacked into a cache when it is not installed), alsa-utils
# (aplay) and libasound2-plugins.
set -u
program=$(realpath "$1")
server=${2:-pulse}
runs=${3:-5}
loops=${4:-6}
cpus=${5:-0,1}
here=$(dirname "$(realpath "$0")")
work=$(mktemp -d)
mkdir -m 700 "$work/runtime"
export XDG_RUNTIME_DIR="$work/runtime" HOME="$work" XDG_CONFIG_HOME="$work/config" DBUS_SESSION_BUS_ADDRESS=disabled:
unset DISPLAY
pids=()
cleanup() {
	for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null; done
	wait 2>/dev/null
	[ -n "${BUSY_SERVERS_KEEP:-}" ] && echo "kept $work" || rm -rf "$work"
}
trap cleanup EXIT
trap "exit 1" INT TERM
# As an ordinary user without a real-time grant: no process of the run may
# take a real-time priority (root could, and a sound server would then be
# out of the busy loops' reach).
on_cpus() { taskset -c "$cpus" setpriv --bounding-set=-sys_nice "$@"; }
# The same in the background, as the background job itself (so that its $! is the command's).
in_background_on_cpus() { exec taskset -c "$cpus" setpriv --bounding-set=-sys_nice "$@"; }

python3 "$here/busy_servers.py" reference "$work/reference.wav"

case $server in
pulse)
	export PULSE_RUNTIME_PATH="$work/runtime/pulse" PULSE_STATE_PATH="$work/state" PULSE_SERVER="unix:$work/runtime/native"
	cat >"$work/server.pa" <<PA
load-module module-null-sink sink_name=recorded rate=48000 channels=1
load-module module-native-protocol-unix auth-anonymous=1 socket=$work/runtime/native
set-default-sink recorded
PA
	printf 'pcm.!default { type pulse server "%s" }\nctl.!default { type pulse server "%s" }\n' \
		"$PULSE_SERVER" "$PULSE_SERVER" >"$work/asound.conf"
	in_background_on_cpus pulseaudio -n --daemonize=no --system=false --disallow-exit=no --exit-idle-time=-1 --use-pid-file=no \
		--disable-shm=yes --log-level=error -F "$work/server.pa" 2>"$work/server.log" &
	pids+=($!)
	for _ in $(seq 100); do pactl info >/dev/null 2>&1 && break; sleep 0.1; done
	record() { in_background_on_cpus parec --latency-msec=10 --device=recorded.monitor --format=s16le --rate=48000 --channels=1 --raw >"$1"; }
	;;
pipewire)
	plugin=""
	for directory in /usr/lib/x86_64-linux-gnu/alsa-lib /usr/lib/alsa-lib; do
		[ -e "$directory/libasound_module_pcm_pipewire.so" ] && plugin="$directory/libasound_module_pcm_pipewire.so"
	done
	if [ -z "$plugin" ]; then
		cache="${XDG_CACHE_HOME_FOR_BENCH:-/tmp}/kvantometrika-pipewire-alsa"
		if [ ! -e "$cache/root" ]; then
			mkdir -p "$cache" && (cd "$cache" && apt-get download pipewire-alsa >/dev/null 2>&1 && dpkg -x pipewire-alsa_*.deb root)
		fi
		plugin=$(find "$cache/root" -name libasound_module_pcm_pipewire.so 2>/dev/null | head -1)
	fi
	[ -n "$plugin" ] || { echo "no ALSA pipewire plugin (Debian package pipewire-alsa)" >&2; exit 1; }
	mkdir -p "$XDG_CONFIG_HOME/pipewire/pipewire.conf.d"
	cat >"$XDG_CONFIG_HOME/pipewire/pipewire.conf.d/recorded.conf" <<PW
context.objects = [
    { factory = adapter
      args = { factory.name = support.null-audio-sink node.name = "recorded" media.class = "Audio/Sink"
               audio.position = [ MONO ] audio.rate = 48000 object.linger = true } }
]
PW
	printf 'pcm_type.pipewire { lib "%s" }\npcm.!default { type pipewire }\n' "$plugin" >"$work/asound.conf"
	# The session manager, which links the streams to the sink, needs a D-Bus of its own.
	export DBUS_SESSION_BUS_ADDRESS="unix:path=$work/runtime/bus"
	dbus-daemon --session --nofork --address="$DBUS_SESSION_BUS_ADDRESS" 2>"$work/bus.log" &
	pids+=($!)
	sleep 0.2
	in_background_on_cpus pipewire 2>"$work/server.log" &
	pids+=($!)
	sleep 0.5
	in_background_on_cpus wireplumber 2>"$work/session.log" &
	pids+=($!)
	for _ in $(seq 100); do pw-cli ls Node 2>/dev/null | grep -q '"recorded"' && break; sleep 0.1; done
	sleep 1
	record() { in_background_on_cpus pw-record --target recorded -P '{ stream.capture.sink = true }' --rate 48000 --channels 1 \
		--format s16 "$1"; }
	;;
*) echo "unknown server $server" >&2; exit 2 ;;
esac
export ALSA_CONFIG_PATH="$work/asound.conf" KVANTOMETRIKA_SOUND=alsa TERM=dumb

for _ in $(seq "$loops"); do
	taskset -c "$cpus" sh -c 'while :; do :; done' &
	pids+=($!)
done

echo "$program through $server, $runs runs, $loops busy loops on processors $cpus"
for run in $(seq "$runs"); do
	recording="$work/recorded-$run.$([ "$server" = pulse ] && echo raw || echo wav)"
	record "$recording" 2>"$work/record.log" &
	recorder=$!
	sleep 1
	(cd "$work" && on_cpus "$program" </dev/null >"$work/screen.txt" 2>"$work/program.err")
	sleep 1.5
	on_cpus aplay -q "$work/reference.wav" 2>"$work/aplay.err"
	sleep 0.5
	kill -INT "$recorder"
	wait "$recorder" 2>/dev/null
	python3 "$here/busy_servers.py" check "$recording" "run $run"
	[ -s "$work/program.err" ] && sed 's/^/  program: /' "$work/program.err"
	[ -s "$work/aplay.err" ] && sed 's/^/  aplay: /' "$work/aplay.err"
done
