#!/usr/bin/env python3
"""Checks the manual pages as a reader gets them.

    check_manuals.py DOC_DIR

groff formats both pages without a warning for a UTF-8 and for an ASCII
device; `man --warnings -l` shows each without a warning under a UTF-8
locale and under LC_ALL=C, and lumo's banner shows in both (its shades,
or their ASCII look-alikes); the commands a reader copies from the
kvantometrika page come out as plain ASCII, byte for byte, and the udev
rule there is one that udev's rule syntax accepts.

A missing groff or man fails the check.
"""

import os
import re
import shutil
import subprocess
import sys
import tempfile

PAGES = {
	"kvantometrika.1": "kvantometrika - text-mode computer speed test",
	"lumo.1": "lumo - one-shot text-mode system report",
}
# The banner's title row of lumo's page as each locale shows it.
BANNER_ROWS = {
	"C.UTF-8": "\u2591\u2591\u2591\u2591\u2592 Lumo Utilities v2.0 \u2592\u2591\u2591\u2591\u2591",
	"C": "....: Lumo Utilities v2.0 :....",
}
UDEV_RULE = 'SUBSYSTEM=="input", ATTRS{name}=="PC Speaker", ENV{DEVNAME}!="", GROUP="audio", MODE="0620"'
# What a reader types from the page, exactly as it must reach the shell.
COMMANDS = [
	"modprobe pcspkr",
	"udevadm control --reload",
	"udevadm trigger --subsystem-match=input",
	'cd "$(mktemp -d)" && KVANTOMETRIKA_SOUND=none kvantometrika',
	"KVANTOMETRIKA_SOUND=none kvantometrika </dev/null >screen.txt",
	"COLORTERM= kvantometrika",
	UDEV_RULE,
]
# udev's match keys (== and !=) and assignment keys (=) that a rule of this kind uses.
UDEV_MATCH_KEYS = {"ACTION", "KERNEL", "SUBSYSTEM", "DRIVER", "ATTR", "ATTRS", "ENV", "KERNELS",
	"SUBSYSTEMS", "DRIVERS", "TAG", "TAGS"}
UDEV_ASSIGN_KEYS = {"GROUP", "MODE", "OWNER", "TAG", "ENV", "RUN", "SYMLINK"}
UDEV_KEYED = {"ATTR", "ATTRS", "ENV"}


def fail(message):
	"""Ends the check with a failure."""
	print(f"FAILED: {message}", file=sys.stderr)
	sys.exit(1)


def tool(name):
	"""The path of a tool; a missing one fails the check (scripts/install-deps installs it)."""
	path = shutil.which(name)
	if path is None:
		fail(f"{name} is not installed: run scripts/install-deps")
	return path


def udev_rule_problems(rule):
	"""What in a udev rule line udev would not accept; empty when it is sound."""
	problems = []
	has_match = has_assignment = False
	for clause in (part.strip() for part in rule.split(", ")):
		found = re.fullmatch(r'([A-Z]+)(\{([A-Za-z_][A-Za-z0-9_]*)\})?(==|!=|\+=|-=|:=|=)"([^"]*)"', clause)
		if not found:
			problems.append(f"'{clause}' is not KEY[{{name}}]OP\"value\"")
			continue
		key, _, attribute, operator, value = found.groups()
		if (key in UDEV_KEYED) != (attribute is not None):
			problems.append(f"'{key}' {'needs' if key in UDEV_KEYED else 'takes no'} {{name}}")
		if operator in ("==", "!="):
			has_match = True
			if key not in UDEV_MATCH_KEYS:
				problems.append(f"'{key}' cannot be matched")
		else:
			has_assignment = True
			if key not in UDEV_ASSIGN_KEYS:
				problems.append(f"'{key}' cannot be assigned")
			if key == "MODE" and not re.fullmatch(r"0?[0-7]{3}", value):
				problems.append(f"MODE '{value}' is not an octal mode")
	if not has_match or not has_assignment:
		problems.append("a rule needs a match and an assignment")
	return problems


def verify_with_udevadm(rule):
	"""Has udev itself check the rule, where this machine's udevadm can (systemd 253 on)."""
	udevadm = shutil.which("udevadm")
	if udevadm is None:
		return
	if subprocess.run([udevadm, "verify", "--help"], capture_output=True, timeout=10, check=False).returncode != 0:
		return
	with tempfile.TemporaryDirectory(prefix="udev-") as scratch:
		path = os.path.join(scratch, "70-pcspkr.rules")
		with open(path, "w", encoding="utf-8") as rules:
			rules.write(rule + "\n")
		checked = subprocess.run([udevadm, "verify", path], capture_output=True, timeout=10, check=False)
		if checked.returncode != 0:
			fail(f"udevadm verify rejects the rule:\n{checked.stderr.decode('utf-8', 'replace')}")


def main(arguments):
	"""Formats both pages and checks what a reader sees."""
	if len(arguments) != 1:
		print(__doc__, file=sys.stderr)
		return 2
	doc = arguments[0]
	groff = tool("groff")
	man = tool("man")
	shown = {}
	for page, name_line in PAGES.items():
		path = os.path.join(doc, page)
		for device in ("utf8", "ascii"):
			formatted = subprocess.run([groff, "-man", f"-T{device}", "-ww", "-z", path], capture_output=True,
				timeout=30, check=False)
			if formatted.returncode != 0 or formatted.stderr:
				fail(f"groff -T{device} warns about {page}:\n{formatted.stderr.decode('utf-8', 'replace')}")
		for locale in ("C", "C.UTF-8"):
			environment = dict(os.environ, LC_ALL=locale, MANWIDTH="80", MANPAGER="cat", PAGER="cat",
				MAN_DISABLE_SECCOMP="1")
			read = subprocess.run([man, "--warnings", "-l", path], capture_output=True, env=environment,
				timeout=30, check=False)
			text = read.stdout.decode("utf-8", "replace")
			warnings = read.stderr.decode("utf-8", "replace")
			if read.returncode != 0 or name_line not in text:
				fail(f"man -l {page} under LC_ALL={locale} does not show '{name_line}':\n{warnings}")
			if warnings.strip():
				fail(f"man --warnings -l {page} under LC_ALL={locale} warns:\n{warnings}")
			if page == "lumo.1" and BANNER_ROWS[locale] not in text:
				fail(f"man -l {page} under LC_ALL={locale} does not show the banner row '{BANNER_ROWS[locale]}'")
			if locale == "C.UTF-8":
				shown[page] = text

	lines = [line.strip() for line in shown["kvantometrika.1"].splitlines()]
	for command in COMMANDS:
		if command not in lines:
			near = [line for line in lines if command.split()[0] in line]
			fail(f"the page does not show the line '{command}' as it must be typed; it shows {near}")
	problems = udev_rule_problems(UDEV_RULE)
	if problems:
		fail("the udev rule: " + "; ".join(problems))
	verify_with_udevadm(UDEV_RULE)
	print("passed")
	return 0


if __name__ == "__main__":
	sys.exit(main(sys.argv[1:]))
