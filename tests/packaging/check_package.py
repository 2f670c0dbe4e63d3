#!/usr/bin/env python3
"""Checks what a user installs: the install tree and the Debian package.

    check_package.py install BUILD_DIR CMAKE
        `cmake --install` into a scratch prefix gives both programs in bin/ and
        both manual pages in share/man/man1, and `man` shows the installed pages.
    check_package.py deb CMAKE CPACK
        a build tree of its own is made from the sources as README's first
        command makes it (the two programs alone), and installs as above;
        then cpack makes the Debian package from it; its control file declares libasound2 (libasound2t64 on Debian 13);
        dpkg installs it into a scratch root whose package database holds only
        the declared dependencies (as this machine has them); both programs then
        run from PATH and `man lumo` shows the page. The package carries the MIT
        licence in the Debian copyright format and a Debian changelog of its
        version, and lintian finds no error in it (its warnings are printed).

A missing Debian tool it needs fails the check.
"""

import gzip
import os
import re
import shutil
import subprocess
import sys
import tempfile

SOURCE = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
PROGRAMS = ("kvantometrika", "lumo")
ESCAPE = b"\x1b"


def fail(message):
	"""Ends the check with a failure."""
	print(f"FAILED: {message}", file=sys.stderr)
	sys.exit(1)


def need(tool):
	"""The path of a tool; a missing one fails the check (scripts/install-deps installs it)."""
	path = shutil.which(tool)
	if path is None:
		fail(f"{tool} is not installed: run scripts/install-deps")
	return path


def run(command, **options):
	"""Runs a command and gives its completed process; fails on a time-out."""
	options.setdefault("capture_output", True)
	options.setdefault("timeout", 40)
	try:
		return subprocess.run(command, check=False, **options)
	except subprocess.TimeoutExpired:
		fail(f"{command[0]} did not end in time")
	return None


def run_ok(command, **options):
	"""Runs a command that must succeed and gives its standard output."""
	finished = run(command, **options)
	if finished.returncode != 0:
		fail(f"{' '.join(command)} ended with {finished.returncode}:\n"
			f"{finished.stderr.decode('utf-8', 'replace')}")
	return finished.stdout


def program_environment(bin_directory):
	"""An environment with the installed programs first on PATH, silent and plain."""
	environment = {
		"PATH": f"{bin_directory}:/usr/bin:/bin",
		"LANG": "C.UTF-8",
		"TERM": "xterm-256color",
		"KVANTOMETRIKA_SOUND": "none",
		"HOME": os.environ.get("HOME", "/"),
	}
	return environment


def man_output(manual_directory, page):
	"""The page as `man` shows it with the given manual directory, as text."""
	environment = {
		"PATH": os.environ.get("PATH", "/usr/bin:/bin"),
		"LC_ALL": "C.UTF-8",
		"MANPAGER": "cat",
		"PAGER": "cat",
		"MANWIDTH": "80",
		"MAN_DISABLE_SECCOMP": "1",
		"HOME": os.environ.get("HOME", "/"),
	}
	output = run_ok([need("man"), "--manpath", manual_directory, page], env=environment)
	return output.decode("utf-8", "replace")


def check_manual_shown(manual_directory, page, name_line):
	"""`man` finds the page in the directory and shows its NAME line."""
	text = man_output(manual_directory, page)
	if name_line not in text:
		fail(f"man {page} does not show '{name_line}':\n{text[:400]}")


def check_programs_run(bin_directory, scratch):
	"""Both programs run from PATH with output that is not a terminal: plain text."""
	environment = program_environment(bin_directory)
	report = run(["lumo"], env=environment, cwd=scratch, stdin=subprocess.DEVNULL)
	if report.returncode != 0:
		fail(f"lumo from PATH ended with {report.returncode}: {report.stderr!r}")
	for text in (b"Lumo Utilities v2.0", b"Version DOS on your PC_:", b"DOS RAM on your PC_____:",
			b"Type your computer_____:"):
		if text not in report.stdout:
			fail(f"lumo's plain output lacks {text!r}:\n{report.stdout!r}")
	if ESCAPE in report.stdout:
		fail("lumo sent control sequences to output that is not a terminal")

	speed = run(["kvantometrika"], env=environment, cwd=scratch, stdin=subprocess.DEVNULL)
	if speed.returncode != 0:
		fail(f"kvantometrika from PATH ended with {speed.returncode}: {speed.stderr!r}")
	for text in (b"KVANTOMETRIKA v3.11", b"This COMPUTER", b"Time(sec.)"):
		if text not in speed.stdout:
			fail(f"kvantometrika's plain output lacks {text!r}:\n{speed.stdout!r}")
	with open(os.path.join(scratch, "KVMTR31.KVM"), "rb") as result:
		records = result.read()
	if not re.fullmatch(rb'"This Computer",[-.0-9E+]+\r\n"Time\(sec\.\)",[-.0-9E+]+\r\n', records):
		fail(f"the result file of the installed program is {records!r}")


def check_install(build, cmake):
	"""cmake --install into a scratch prefix."""
	with tempfile.TemporaryDirectory(prefix="install-") as prefix:
		run_ok([cmake, "--install", build, "--prefix", prefix])
		for program in PROGRAMS:
			path = os.path.join(prefix, "bin", program)
			if not os.access(path, os.X_OK):
				fail(f"{path} is not installed as a program")
		manual = os.path.join(prefix, "share", "man")
		for program in PROGRAMS:
			installed = os.path.join(manual, "man1", f"{program}.1.gz")
			plain = os.path.join(manual, "man1", f"{program}.1")
			with open(os.path.join(SOURCE, "doc", f"{program}.1"), "rb") as source:
				expected = source.read()
			if os.path.exists(installed):
				with gzip.open(installed, "rb") as page:
					got = page.read()
			elif os.path.exists(plain):
				with open(plain, "rb") as page:
					got = page.read()
			else:
				fail(f"the manual page {program}(1) is not installed in {manual}/man1")
			if got != expected:
				fail(f"the installed {program}(1) differs from doc/{program}.1")
		if shutil.which("man"):
			check_manual_shown(manual, "kvantometrika", "kvantometrika - text-mode computer speed test")
			check_manual_shown(manual, "lumo", "lumo - one-shot text-mode system report")
		with tempfile.TemporaryDirectory(prefix="run-") as scratch:
			check_programs_run(os.path.join(prefix, "bin"), scratch)


def control_field(package, field):
	"""One field of the package's control file."""
	return run_ok([need("dpkg-deb"), "--field", package, field]).decode("utf-8").strip()


def dependency_names(depends):
	"""The package names of a Depends field (every alternative)."""
	names = []
	for clause in depends.split(","):
		for alternative in clause.split("|"):
			name = alternative.strip().split(" ")[0].split("(")[0].split(":")[0]
			if name:
				names.append(name)
	return names


def write_scratch_database(root, wanted):
	"""A package database in the root that holds only the wanted packages, as this machine has them."""
	database = os.path.join(root, "var", "lib", "dpkg")
	for sub in ("info", "updates", "triggers"):
		os.makedirs(os.path.join(database, sub), exist_ok=True)
	with open("/var/lib/dpkg/status", encoding="utf-8", errors="replace") as status:
		stanzas = status.read().split("\n\n")
	native = run_ok([need("dpkg"), "--print-architecture"]).decode().strip()
	kept = []
	for stanza in stanzas:
		fields = dict(re.findall(r"^([A-Za-z-]+): ?(.*)$", stanza, re.MULTILINE))
		if fields.get("Package") not in wanted or "install ok installed" not in fields.get("Status", ""):
			continue
		if fields.get("Architecture", "all") not in (native, "all"):
			continue  # a foreign-architecture copy (the 32-bit build's) is not what the package depends on
		kept.append(stanza.strip("\n"))
		architecture = fields.get("Architecture", "all")
		list_name = fields["Package"] + (f":{architecture}" if fields.get("Multi-Arch") == "same" else "")
		open(os.path.join(database, "info", f"{list_name}.list"), "w").close()
	with open(os.path.join(database, "status"), "w", encoding="utf-8") as status:
		status.write("\n\n".join(kept) + "\n")
	open(os.path.join(database, "available"), "w").close()
	return [re.search(r"^Package: (.*)$", stanza, re.MULTILINE).group(1) for stanza in kept]


def check_licence_and_changelog(package, scratch):
	"""The copyright file in the machine-readable format with the MIT licence, and the changelog of this version."""
	unpacked = os.path.join(scratch, "unpacked")
	run_ok([need("dpkg-deb"), "--extract", package, unpacked])
	documents = os.path.join(unpacked, "usr", "share", "doc", "kvantometrika")
	with open(os.path.join(documents, "copyright"), encoding="utf-8") as copyright_file:
		copyright_text = copyright_file.read()
	if not copyright_text.startswith("Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n"):
		fail(f"the copyright file is not in the machine-readable format:\n{copyright_text[:200]}")
	for line in ("Files: *", "License: Expat", " Permission is hereby granted, free of charge,"):
		if not re.search(rf"^{re.escape(line)}", copyright_text, re.MULTILINE):
			fail(f"the copyright file lacks '{line}'")
	with open(os.path.join(SOURCE, "LICENSE"), encoding="utf-8") as licence:
		if "MIT License" not in licence.read():
			fail("LICENSE is not the MIT licence")
	with gzip.open(os.path.join(documents, "changelog.Debian.gz"), "rt", encoding="utf-8") as changelog:
		first_line = changelog.readline()
	version = control_field(package, "Version")
	if not first_line.startswith(f"kvantometrika ({version}) "):
		fail(f"the changelog's latest entry is not of version {version}: {first_line!r}")


def check_lintian(package):
	"""lintian finds no error in the package; its warnings and notes are shown."""
	finished = run([need("lintian"), "--fail-on", "error", "--tag-display-limit", "0", package], timeout=50)
	report = finished.stdout.decode("utf-8", "replace")
	print(f"lintian:\n{report}", end="")
	if finished.returncode != 0 or re.search(r"^E: ", report, re.MULTILINE):
		fail(f"lintian found errors in the package:\n{report}{finished.stderr.decode('utf-8', 'replace')}")


def check_deb(cmake, cpack):
	"""The Debian package: made, declared, installed into a scratch root, run.

	cpack builds its tree before it packages, so the package is made from a
	build tree of its own: the one the other tests run from stays untouched."""
	need("dpkg-deb")
	dpkg = need("dpkg")
	with tempfile.TemporaryDirectory(prefix="package-") as scratch:
		tree = os.path.join(scratch, "tree")
		run_ok([cmake, "-S", SOURCE, "-B", tree, "-DCMAKE_BUILD_TYPE=Release", "-DBUILD_TESTING=OFF",
			"-DBUILD_BENCHMARKS=OFF"], timeout=120)
		# README's first command builds the two programs alone; an install
		# after it has every file, the manual pages among them.
		run_ok([cmake, "--build", tree, "-j4", "--target", "kvantometrika", "lumo"], timeout=600)
		check_install(tree, cmake)
		output = os.path.join(scratch, "out")
		run_ok([cpack, "--config", os.path.join(tree, "CPackConfig.cmake"), "-G", "DEB", "-B", output],
			timeout=120)
		packages = [name for name in os.listdir(output) if name.endswith(".deb")]
		if len(packages) != 1:
			fail(f"cpack made {packages} instead of one Debian package")
		package = os.path.join(output, packages[0])

		# The control file.
		depends = control_field(package, "Depends")
		# Debian 13 names the library libasound2t64 (the 64-bit time_t rebuild), which provides libasound2.
		if not {"libasound2", "libasound2t64"} & set(dependency_names(depends)):
			fail(f"the package does not declare libasound2 (or libasound2t64): Depends: {depends}")
		if not re.fullmatch(r"[^<>]+ <[^<>@\s]+@[^<>@\s]+>", control_field(package, "Maintainer")):
			fail("the Maintainer field is not a name and an address")
		if not control_field(package, "Description"):
			fail("the package has no description")
		architecture = run_ok([dpkg, "--print-architecture"]).decode().strip()
		if control_field(package, "Architecture") != architecture:
			fail(f"the package is not for {architecture}")

		# The files, owned by root.
		listing = run_ok([need("dpkg-deb"), "--contents", package]).decode("utf-8")
		for path in ("./usr/bin/kvantometrika", "./usr/bin/lumo",
				"./usr/share/man/man1/kvantometrika.1.gz", "./usr/share/man/man1/lumo.1.gz",
				"./usr/share/doc/kvantometrika/copyright", "./usr/share/doc/kvantometrika/changelog.Debian.gz"):
			if not re.search(rf"^\S+ root/root .* {re.escape(path)}$", listing, re.MULTILINE):
				fail(f"the package lacks {path} owned by root:\n{listing}")
		check_licence_and_changelog(package, scratch)
		check_lintian(package)

		# Installed by dpkg into a root that has only the declared dependencies.
		root = os.path.join(scratch, "root")
		present = write_scratch_database(root, set(dependency_names(depends)))
		missing = [name for name in dependency_names(depends) if name not in present]
		if missing:
			fail(f"the declared dependencies {missing} are not installed packages of this machine")
		run_ok([dpkg, f"--root={root}", "--force-not-root", "--log=/dev/null", "--no-triggers",
			"--install", package])
		installed = run_ok([need("dpkg-query"), f"--admindir={os.path.join(root, 'var', 'lib', 'dpkg')}",
			"--show", "--showformat=${Status}", "kvantometrika"]).decode()
		if installed != "install ok installed":
			fail(f"dpkg left the package as '{installed}'")

		# The programs run from PATH, and `man lumo` works.
		run_directory = os.path.join(scratch, "run")
		os.mkdir(run_directory)
		check_programs_run(os.path.join(root, "usr", "bin"), run_directory)
		check_manual_shown(os.path.join(root, "usr", "share", "man"), "lumo", "lumo - one-shot text-mode system report")
		check_manual_shown(os.path.join(root, "usr", "share", "man"), "kvantometrika",
			"kvantometrika - text-mode computer speed test")


def main(arguments):
	"""Runs the check named by the first argument."""
	if len(arguments) >= 3 and arguments[0] == "install":
		check_install(os.path.abspath(arguments[1]), arguments[2])
	elif len(arguments) >= 3 and arguments[0] == "deb":
		check_deb(arguments[1], arguments[2])
	else:
		print(__doc__, file=sys.stderr)
		return 2
	print("passed")
	return 0


if __name__ == "__main__":
	sys.exit(main(sys.argv[1:]))
