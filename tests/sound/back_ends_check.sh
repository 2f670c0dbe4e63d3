#!/usr/bin/env bash
# The sound back ends as linked: lumo loads no sound library, the console
# core holds no tone device, no program links ALSA's library, and
# kvantometrika can load it at run time exactly when the build has ALSA.
#   back_ends_check.sh LUMO KVANTOMETRIKA CONSOLE_CORE_ARCHIVE WITH_ALSA
set -u
lumo=$1 kvantometrika=$2 core=$3 with_alsa=$4
status=0
if nm --defined-only "$core" 2>/dev/null | grep -Eq ' T _Z(9tone_openv|7tone_oni|10tone_closev)$'; then
	echo "the console core holds a tone device" >&2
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
