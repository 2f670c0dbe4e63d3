#!/usr/bin/env python3
"""Checks scripts/install-deps against stand-in Debian tools on PATH.

    check_install_deps.py SCRIPT

The stand-ins play an x86-64 machine whose package database holds the
packages given to them (name, architecture and status); apt-get and dpkg
only write down what they were asked. Checked: a package counts as installed
only for the machine's own architecture or "all" (an i386 copy alone is
missing); the native packages are installed before the i386 architecture is
added and the 32-bit packages installed; each kind of machine (bare, with
PulseAudio or PipeWire's pulse server, with another clang, arm64, with
everything) gets exactly the packages of each group that it lacks; and for
a user without root every line printed is one a shell takes as it stands.
"""

import os
import re
import shlex
import stat
import subprocess
import sys
import tempfile

STAND_INS = {
	# The package database: lines "name architecture status..." in $STANDIN_DB.
	"dpkg-query": r'''#!/bin/sh
name=$(eval echo \${$#})
while read -r package architecture status; do
	[ "$package" = "$name" ] && echo "$status $architecture"
done <"$STANDIN_DB"
exit 0
''',
	"dpkg": r'''#!/bin/sh
case $1 in
	--print-architecture) echo "${STANDIN_ARCH:-amd64}" ;;
	--print-foreign-architectures) cat "$STANDIN_FOREIGN" 2>/dev/null ;;
	*) echo "dpkg $*" >>"$STANDIN_LOG"; echo i386 >"$STANDIN_FOREIGN" ;;
esac
''',
	"apt-get": '#!/bin/sh\necho "apt-get $*" >>"$STANDIN_LOG"\n',
	# The package lists know the packages named in $STANDIN_KNOWN (blank-separated).
	"apt-cache": r'''#!/bin/sh
name=$(eval echo \${$#})
for known in $STANDIN_KNOWN; do
	[ "$known" = "$name" ] && echo "Package: $name"
done
exit 0
''',
	"clang": '#!/bin/sh\necho "Debian clang version ${STANDIN_CLANG:-14.0.6}"\n',
	"id": '#!/bin/sh\necho "$STANDIN_UID"\n',
	"sudo": "#!/bin/sh\nexit 1\n",
}

failures = []


def check(condition, message):
	"""Notes a failed expectation."""
	if not condition:
		failures.append(message)


def make_stand_ins(directory):
	"""Writes the stand-in tools into a directory."""
	for name, text in STAND_INS.items():
		path = os.path.join(directory, name)
		with open(path, "w") as tool:
			tool.write(text)
		os.chmod(path, stat.S_IRWXU)


def run(script, scratch, database, uid, command, machine=None):
	"""Runs a bash command with the script's functions (or the script itself) under the stand-ins."""
	with open(os.path.join(scratch, "db"), "w") as db:
		db.write("".join(line + "\n" for line in database))
	for name in ("log", "foreign"):
		if os.path.exists(os.path.join(scratch, name)):
			os.remove(os.path.join(scratch, name))
	environment = dict(os.environ, PATH=os.path.join(scratch, "bin") + ":" + os.environ["PATH"],
		STANDIN_DB=os.path.join(scratch, "db"), STANDIN_LOG=os.path.join(scratch, "log"),
		STANDIN_FOREIGN=os.path.join(scratch, "foreign"), STANDIN_UID=str(uid), SCRIPT=script)
	environment.update(machine or {})
	result = subprocess.run(["bash", "-c", command], env=environment, capture_output=True, text=True, timeout=60)
	log = ""
	if os.path.exists(os.path.join(scratch, "log")):
		with open(os.path.join(scratch, "log")) as log_file:
			log = log_file.read()
	return result, log

# The packages every group chooses, written out: the build's, the tests' (the
# sound server among them) and the 32-bit build's.
BUILD = ["g++", "cmake", "make", "pkg-config", "libasound2-dev", "libncurses-dev"]
TESTS = ["python3", "libgtest-dev", "libbenchmark-dev", "libvterm-dev", "ncurses-term", "faketime", "libfaketime", "tzdata",
	"clang", "binutils", "dpkg-dev", "file", "lintian", "man-db", "groff-base", "e2fsprogs", "util-linux", "mount",
	"strace", "pulseaudio-utils", "libasound2-plugins", "alsa-utils", "qemu-system-x86", "busybox-static"]
I386 = ["g++-multilib", "libasound2-dev:i386", "libncurses-dev:i386", "libgtest-dev:i386", "libvterm-dev:i386"]


def installed_lines(names, architecture="amd64"):
	"""Database lines of installed packages."""
	return [f"{name} {architecture} install ok installed" for name in names]


# (name, database, machine, arguments, native packages installed, 32-bit packages installed):
# what the whole script asks apt-get for, as root, on each kind of machine.
CHOICES = [
	("a bare x86-64 machine", [], {}, "",
		BUILD + TESTS + ["pulseaudio", "libclang-rt-14-dev"], I386),
	("the build alone", [], {}, "--build", BUILD, []),
	("the build alone with the compiler there", installed_lines(["g++", "make"]), {}, "--build",
		["cmake", "pkg-config", "libasound2-dev", "libncurses-dev"], []),
	# A desktop's sound server is never replaced nor doubled: PipeWire's pulse
	# server serves the sound-server test as PulseAudio does.
	("PipeWire's pulse server", installed_lines(["pipewire", "pipewire-pulse"]), {}, "",
		BUILD + TESTS + ["libclang-rt-14-dev"], I386),
	("PulseAudio", installed_lines(["pulseaudio"]), {}, "", BUILD + TESTS + ["libclang-rt-14-dev"], I386),
	("PipeWire without its pulse server", installed_lines(["pipewire"]), {}, "",
		BUILD + TESTS + ["pulseaudio", "libclang-rt-14-dev"], I386),
	("PipeWire's pulse server removed, its settings kept", ["pipewire-pulse amd64 deinstall ok config-files"], {}, "",
		BUILD + TESTS + ["pulseaudio", "libclang-rt-14-dev"], I386),
	# clang's run-time libraries: the package of its version.
	("Debian 13's clang 19", [], {"STANDIN_CLANG": "19.1.7"}, "",
		BUILD + TESTS + ["pulseaudio", "libclang-rt-19-dev"], I386),
	("a clang before 14", [], {"STANDIN_CLANG": "13.0.1", "STANDIN_KNOWN": "libclang-common-13-dev"}, "",
		BUILD + TESTS + ["pulseaudio", "libclang-common-13-dev"], I386),
	("clang's run time there", installed_lines(["libclang-rt-14-dev"]), {}, "",
		BUILD + TESTS + ["pulseaudio"], I386),
	# No 32-bit x86 build on another architecture.
	("an arm64 machine", [], {"STANDIN_ARCH": "arm64"}, "",
		BUILD + TESTS + ["pulseaudio", "libclang-rt-14-dev"], []),
	("the 32-bit libraries there", installed_lines(["g++-multilib"]) + installed_lines(
		["libasound2-dev", "libncurses-dev", "libgtest-dev", "libvterm-dev"], "i386"), {}, "",
		BUILD + TESTS + ["pulseaudio", "libclang-rt-14-dev"], []),
	("everything there", installed_lines(BUILD + TESTS + ["pulseaudio", "libclang-rt-14-dev", "g++-multilib"])
		+ installed_lines(["libasound2-dev", "libncurses-dev", "libgtest-dev", "libvterm-dev"], "i386"), {}, "",
		[], []),
]


def check_choices(script, scratch):
	"""Each kind of machine gets exactly the packages it lacks, each group's choice made."""
	for name, database, machine, arguments, native, foreign in CHOICES:
		result, log = run(script, scratch, database, 0, f'bash "$SCRIPT" {arguments}', machine)
		check(result.returncode == 0, f"{name}: install-deps ended with {result.returncode}: {result.stderr}")
		installs = [call.split()[1:] for call in log.splitlines() if call.startswith("apt-get install")]
		packages = [[word for word in words if not word.startswith("-") and word != "install"] for words in installs]
		asked_native = [p for group in packages for p in group if ":" not in p and p != "g++-multilib"]
		asked_foreign = [p for group in packages for p in group if ":" in p or p == "g++-multilib"]
		for kind, asked, wanted in (("", asked_native, native), ("32-bit ", asked_foreign, foreign)):
			check(sorted(asked) == sorted(wanted), f"{name}: the {kind}packages installed have "
				f"{sorted(set(asked) - set(wanted))} too many and lack {sorted(set(wanted) - set(asked))}")
		check(("dpkg --add-architecture i386" in log) == bool(foreign),
			f"{name}: the i386 architecture {'not ' if foreign else ''}added:\n{log}")
		check(bool(log) == bool(native or foreign), f"{name}: apt-get run with nothing to install:\n{log}")


def main():
	script = os.path.abspath(sys.argv[1])
	with tempfile.TemporaryDirectory(prefix="install-deps-") as scratch:
		os.mkdir(os.path.join(scratch, "bin"))
		make_stand_ins(os.path.join(scratch, "bin"))

		# The package check, case by case: (database lines, package asked, installed?).
		cases = [
			(["libgtest-dev i386 install ok installed"], "libgtest-dev", False),
			(["libgtest-dev amd64 install ok installed", "libgtest-dev i386 install ok installed"], "libgtest-dev", True),
			(["libgtest-dev amd64 install ok installed"], "libgtest-dev", True),
			(["libgtest-dev amd64 install ok installed"], "libgtest-dev:i386", False),
			(["libgtest-dev i386 install ok installed"], "libgtest-dev:i386", True),
			(["tzdata all install ok installed"], "tzdata", True),
			(["cmake amd64 deinstall ok config-files"], "cmake", False),
			([], "cmake", False),
		]
		for database, package, expected in cases:
			result, _ = run(script, scratch, database, 0, f'source "$SCRIPT" && installed {package}')
			check((result.returncode == 0) == expected,
				f"{package} with {database or 'nothing'} installed: counted as "
				f"{'installed' if result.returncode == 0 else 'missing'} {result.stderr}")

		# Only the i386 copies of the 32-bit build's libraries: the native ones are
		# missing and installed first; then the i386 architecture is added.
		everything, _ = run(script, scratch, [], 0,
			'source "$SCRIPT" && printf "%s\\n" "${build_packages[@]}" "${test_packages[@]}" pulseaudio libclang-rt-14-dev')
		database = [f"{name} amd64 install ok installed" for name in everything.stdout.split()
			if name not in ("libgtest-dev", "libvterm-dev", "libasound2-dev", "libncurses-dev")]
		database += [f"{name} i386 install ok installed"
			for name in ("libgtest-dev", "libvterm-dev", "libasound2-dev", "libncurses-dev")]
		result, log = run(script, scratch, database, 0, 'bash "$SCRIPT"')
		check(result.returncode == 0, f"install-deps failed as root: {result.stderr}")
		calls = log.splitlines()
		native_install = [n for n, call in enumerate(calls) if call.startswith("apt-get install") and "g++-multilib" not in call]
		architecture = [n for n, call in enumerate(calls) if call == "dpkg --add-architecture i386"]
		foreign_install = [n for n, call in enumerate(calls) if call.startswith("apt-get install") and "g++-multilib" in call]
		check(len(native_install) == 1 and len(architecture) == 1 and len(foreign_install) == 1
			and native_install[0] < architecture[0] < foreign_install[0],
			f"not the native packages, then the i386 architecture, then the 32-bit packages:\n{log}")
		if native_install:
			for name in ("libgtest-dev", "libvterm-dev", "libasound2-dev", "libncurses-dev"):
				check(name in calls[native_install[0]].split(), f"{name} (only its i386 copy there) not installed: {log}")
		check("i386" in result.stderr, f"adding the i386 architecture is not said: {result.stderr!r}")

		check_choices(script, scratch)

		# Without root or sudo: nothing is run, and every line printed is a
		# comment or a command the shell takes as it stands.
		result, log = run(script, scratch, [], 1000, 'bash "$SCRIPT"')
		check(result.returncode == 1, f"without root: exit code {result.returncode}")
		check(log == "", f"without root, something was run: {log}")
		lines = result.stdout.splitlines() + result.stderr.splitlines()
		commands = [line for line in lines if not line.startswith("#")]
		check(any(line.startswith("apt-get update && apt-get install") and " g++ " in line for line in commands),
			f"no line installs the native packages: {lines}")
		check(any(line.startswith("dpkg --add-architecture i386 && apt-get update && apt-get install")
			and "libgtest-dev:i386" in line for line in commands), f"no pasteable line for the 32-bit packages: {lines}")
		for line in commands:
			check(all(word == "&&" or re.fullmatch(r"[-a-z0-9.+:]+", word) for word in shlex.split(line)),
				f"a printed line is not commands and package names alone: {line!r}")
			syntax = subprocess.run(["bash", "-n", "-c", line], capture_output=True, text=True)
			check(syntax.returncode == 0, f"a printed line is no shell command: {line!r} {syntax.stderr}")

	for failure in failures:
		print("FAIL:", failure)
	print("install-deps:", "ok" if not failures else f"{len(failures)} failed")
	return 1 if failures else 0


if __name__ == "__main__":
	sys.exit(main())
