#!/usr/bin/env python3
"""Checks that every test CTest knows in a build tree is named after its
folder under tests/ and carries that folder's name as a label, so that
`ctest -L AREA` runs exactly the tests of tests/AREA/.

usage: area_names.py CTEST BUILD AREA..."""
import json
import subprocess
import sys


def main():
	ctest, build, areas = sys.argv[1], sys.argv[2], set(sys.argv[3:])
	listing = subprocess.run([ctest, "--test-dir", build, "--show-only=json-v1"],
		check=True, capture_output=True, text=True).stdout
	wrong = []
	tests = json.loads(listing)["tests"]
	for test in tests:
		name = test["name"]
		labels = []
		for prop in test.get("properties", []):
			if prop["name"] == "LABELS":
				labels = prop["value"]
		area, dot, _ = name.partition(".")
		if not dot or area not in areas or area not in labels:
			wrong.append(f"{name} (labels: {', '.join(labels) or 'none'})")
	if wrong:
		print("tests not named after their folder, or without its label (folders: "
			+ " ".join(sorted(areas)) + "):\n  " + "\n  ".join(wrong))
		return 1
	print(f"all {len(tests)} tests are named after their folder and carry its label")
	return 0


if __name__ == "__main__":
	sys.exit(main())
