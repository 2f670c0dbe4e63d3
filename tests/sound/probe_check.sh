#!/usr/bin/env bash
# Runs the note probe in one setting and checks that it ends in time,
# prints nothing on standard error and holds the program a sane time.
#   probe_check.sh PROBE MODE
# MODE: none          the silent device
#       faked-rate    libfaketime with the monotonic clock faked at rate 1
#       faked-start   libfaketime starting a moment before midnight
#       frozen        libfaketime with a clock that stands still (must not hang)
#       alsa-null     ALSA with a configuration whose default device discards the sound
#       alsa-missing  ALSA with a default device that does not exist (its messages must not show)
#       alsa-file     ALSA with a default device that records the samples: square waves of the four pitches
#       abrupt        a tune through ALSA (discarding), then an end with neither drain nor close: no hang
set -u
probe=$1
mode=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

check_holds=yes
expect_device=none
environment=(env KVANTOMETRIKA_SOUND=none)
wrapper=()
arguments=()
case $mode in
	none) ;;
	faked-rate) wrapper=(faketime -f "+0 x1") ;;
	faked-start) wrapper=(faketime "2026-12-22 23:59:59") ;;
	frozen) wrapper=(faketime -f "2026-12-22 23:59:59"); check_holds=no ;;
	alsa-null)
		printf 'pcm.!default { type null }\n' >"$work/asound.conf"
		environment=(env KVANTOMETRIKA_SOUND=alsa ALSA_CONFIG_PATH="$work/asound.conf")
		expect_device=alsa ;;
	alsa-file)
		printf 'pcm.!default { type file slave.pcm "discard" file "%s" format "raw" }\npcm.discard { type null }\n' \
			"$work/samples.raw" >"$work/asound.conf"
		environment=(env KVANTOMETRIKA_SOUND=alsa ALSA_CONFIG_PATH="$work/asound.conf")
		expect_device=alsa ;;
	abrupt)
		printf 'pcm.!default { type null }\n' >"$work/asound.conf"
		environment=(env KVANTOMETRIKA_SOUND=alsa ALSA_CONFIG_PATH="$work/asound.conf")
		arguments=(abrupt); expect_device=alsa; check_holds=no ;;
	alsa-missing)
		# Opening it makes ALSA report "Unknown PCM" through its diagnostics.
		printf 'pcm.!default { type plug slave.pcm "no_such_sound_device" }\n' >"$work/asound.conf"
		environment=(env KVANTOMETRIKA_SOUND=alsa ALSA_CONFIG_PATH="$work/asound.conf") ;;
	*) echo "unknown mode $mode" >&2; exit 2 ;;
esac

# libfaketime comes first in the preload list; a build with AddressSanitizer must accept that.
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0"
timeout 30 "${environment[@]}" "${wrapper[@]}" "$probe" "${arguments[@]}" >"$work/out" 2>"$work/err" </dev/null
status=$?
cat "$work/out"
if [ "$status" -ne 0 ]; then
	echo "probe ended with status $status (124: it hung)" >&2
	cat "$work/err" >&2
	exit 1
fi
if [ -s "$work/err" ]; then
	echo "probe wrote to standard error:" >&2
	cat "$work/err" >&2
	exit 1
fi
device=$(sed -n 's/^device //p' "$work/out")
if [ "$device" != "$expect_device" ]; then
	echo "device $device, expected $expect_device" >&2
	exit 1
fi
if [ "$check_holds" = yes ]; then
	# Sanity bounds only: each hold about 0.4325 s, the whole tune about 0.45 s.
	if ! awk '/^(hold|tune) / { n++; if ($2 < 0.3 || $2 > 2) bad = 1 } END { exit (bad || n != 3) }' "$work/out"; then
		echo "a hold is outside 0.3 to 2 s" >&2
		exit 1
	fi
fi
if [ "$mode" = alsa-file ]; then
	# Half waves at 48000 Hz: d 1188.4 Hz gives 20.2 samples, f 1408.7 Hz 17.0, a 1762.5 Hz 13.6,
	# c 1056.8 Hz 22.7. Each pitch must show its two run lengths, and no other length be common.
	if ! od -An -td2 -v -w2 "$work/samples.raw" | awk '
		{ s = ($1 > 0) ? 1 : (($1 < 0) ? -1 : 0)
		  if (s != previous) { if (previous != 0) runs[length_now]++; length_now = 0; previous = s }
		  length_now++ }
		END {
			split("13 14 17 18 20 21 22 23", wanted, " ")
			for (i in wanted) { expected[wanted[i]] = 1; if (runs[wanted[i]] < 20) { print "few runs of " wanted[i]; bad = 1 } }
			for (r in runs) if (!(r in expected) && runs[r] >= 20) { print "unexpected runs of " r; bad = 1 }
			exit bad
		}' >&2; then
		echo "the recorded samples are not the square waves of the tunes" >&2
		exit 1
	fi
fi
# The waits sleep: a few milliseconds of processor time, nowhere near the 1.4 s the tunes last.
if ! awk '/^cpu / { n++; if ($2 > 0.5) bad = 1 } END { exit (bad || n != 1) }' "$work/out"; then
	echo "the probe kept the processor busy while it waited" >&2
	exit 1
fi
exit 0
