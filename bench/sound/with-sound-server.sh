#!/usr/bin/env bash
# Runs a command with ALSA's default device routed to a private PulseAudio
# server (a null sink "recorded", a private runtime directory and socket, no
# D-Bus), the way the sound-server test does, and ends the server after it.
#   bench/sound/with-sound-server.sh COMMAND [ARGUMENTS...]
# Needs the Debian packages pulseaudio, pulseaudio-utils and libasound2-plugins.
set -u
work=$(mktemp -d)
mkdir -m 700 "$work/runtime"
export XDG_RUNTIME_DIR="$work/runtime" HOME="$work" PULSE_RUNTIME_PATH="$work/runtime/pulse"
export PULSE_STATE_PATH="$work/state" PULSE_SERVER="unix:$work/runtime/native" DBUS_SESSION_BUS_ADDRESS=disabled:
unset DISPLAY
cat >"$work/server.pa" <<EOF
load-module module-null-sink sink_name=recorded rate=48000 channels=1
load-module module-native-protocol-unix auth-anonymous=1 socket=$work/runtime/native
set-default-sink recorded
EOF
printf 'pcm.!default { type pulse server "%s" }\nctl.!default { type pulse server "%s" }\n' \
	"$PULSE_SERVER" "$PULSE_SERVER" >"$work/asound.conf"
export ALSA_CONFIG_PATH="$work/asound.conf" KVANTOMETRIKA_SOUND=alsa

# As root the daemon needs --system=false and permission to exit on request.
pulseaudio -n --daemonize=no --system=false --disallow-exit=no --exit-idle-time=-1 --use-pid-file=no \
	--disable-shm=yes --log-level=error -F "$work/server.pa" 2>"$work/server.log" &
daemon=$!
for _ in $(seq 100); do
	pactl info >/dev/null 2>&1 && break
	sleep 0.1
done
if ! pactl info >/dev/null 2>&1; then
	echo "no PulseAudio server could be started:" >&2
	cat "$work/server.log" >&2
	kill "$daemon" 2>/dev/null
	rm -rf "$work"
	exit 1
fi
"$@"
status=$?
pactl exit
wait "$daemon"
rm -rf "$work"
exit $status
