#!/usr/bin/env bash
# The sound back ends as linked: lumo loads no sound library, the console
# core holds no tone device, and kvantometrika loads ALSA's library exactly
# when the build has ALSA.
#   back_ends_check.sh LUMO KVANTOMETRIKA CONSOLE_CORE_ARCHIVE WITH_ALSA
set -u
lumo=$1 kvantometrika=$2 core=$3 with_alsa=$4
status=0
if readelf -d "$lumo" | grep NEEDED | grep -q asound; then
	echo "lumo loads the sound card library:" >&2
	readelf -d "$lumo" | grep NEEDED >&2
	status=1
fi
if nm --defined-only "$core" 2>/dev/null | grep -Eq ' T _Z(9tone_openv|7tone_oni|10tone_closev)$'; then
	echo "the console core holds a tone device" >&2
	status=1
fi
alsa_needed=OFF
readelf -d "$kvantometrika" | grep NEEDED | grep -q asound && alsa_needed=ON
case $with_alsa in ON|on|1|TRUE|true|YES|yes) with_alsa=ON ;; *) with_alsa=OFF ;; esac
if [ "$alsa_needed" != "$with_alsa" ]; then
	echo "kvantometrika loads ALSA: $alsa_needed, the build has ALSA: $with_alsa" >&2
	status=1
fi
exit $status
