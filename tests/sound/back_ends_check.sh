#!/usr/bin/env bash
# The sound back ends as linked: lumo holds no back end and loads no sound
# library, the console's parts (the archives named) hold no back end, no
# program links ALSA's library, and kvantometrika can load it at run time
# exactly when the build has ALSA.
#   back_ends_check.sh LUMO KVANTOMETRIKA WITH_ALSA PART_ARCHIVE...
set -u
lumo=$1 kvantometrika=$2 with_alsa=$3
shift 3
status=0
# A back end is a row NAME_tone_back_end; kvantometrika has the speaker's
# on Linux, so a program whose symbols are gone is noticed here too.
rows() { nm --defined-only "$1" 2>/dev/null | awk '$2 ~ /^[DdRr]$/ && $3 ~ /^[a-z0-9_]+_tone_back_end$/ { print $3 }'; }
for part in "$@"; do
	if [ -n "$(rows "$part")" ]; then
		echo "the console's part $part holds sound back ends:" $(rows "$part") >&2
		status=1
	fi
done
if [ -n "$(rows "$lumo")" ]; then
	echo "lumo holds sound back ends:" $(rows "$lumo") >&2
	status=1
fi
if [ "$(uname -s)" = Linux ] && ! rows "$kvantometrika" | grep -qx speaker_tone_back_end; then
	echo "kvantometrika holds no speaker back end (or its symbols cannot be read)" >&2
	status=1
fi
# ALSA's library is loaded at run time, only when its device is tried: no
# program links it, and kvantometrika names it exactly when the build has ALSA.
for program in "$lumo" "$kvantometrika"; do
	if readelf -d "$program" | grep NEEDED | grep -q asound; then
		echo "$program links the sound card library at its start:" >&2
		readelf -d "$program" | grep NEEDED >&2
		status=1
	fi
done
alsa_named=OFF
grep -aq 'libasound\.so\.2' "$kvantometrika" && alsa_named=ON
case $with_alsa in ON|on|1|TRUE|true|YES|yes) with_alsa=ON ;; *) with_alsa=OFF ;; esac
if [ "$alsa_named" != "$with_alsa" ]; then
	echo "kvantometrika can load ALSA: $alsa_named, the build has ALSA: $with_alsa" >&2
	status=1
fi
if grep -aq 'libasound\.so\.2' "$lumo"; then
	echo "lumo can load the sound card library" >&2
	status=1
fi
exit $status
