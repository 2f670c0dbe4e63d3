#!/usr/bin/env python3
"""The console's folders as layers: every include between folders runs down.

The layers stand once, in the developer's map (doc/developers.md), as the
rows of the block between the lines "<!-- layers -->" and "<!-- /layers -->":
each row names its folders (words ending in "/"), the top row first. A file
of console/FOLDER/ may include headers of its own folder and of the folders
on the rows below its own, never of a folder on its own row or above it.
Fails, naming each file and include, on any other; and on a folder of
console/ that the map does not place.

    layer_wall.py SOURCE_DIR
"""
import pathlib
import re
import sys


def layers_of_map(map_text):
    block = re.search(r"^<!-- layers -->\n(.*?)^<!-- /layers -->", map_text, re.M | re.S)
    if block is None:
        sys.exit("the map draws no layers (no <!-- layers --> block)")
    rows = []
    for line in block.group(1).splitlines():
        folders = [word.rstrip("/") for word in re.findall(r"\b[a-z][a-z/]*/(?=\s|$)", line)]
        if folders:
            rows.append(folders)
    return rows


def main():
    source = pathlib.Path(sys.argv[1])
    rows = layers_of_map((source / "doc" / "developers.md").read_text())
    level = {folder: len(rows) - index for index, row in enumerate(rows) for folder in row}
    console = source / "console"
    faults = []
    for folder in sorted(path.name for path in console.iterdir() if path.is_dir()):
        if folder not in level and folder != "include":
            faults.append(f"console/{folder}/ is on no layer of the map")
    for path in sorted(console.rglob("*")):
        if path.suffix not in (".cc", ".h", ".in") or not path.is_file():
            continue
        folder = path.relative_to(console).parts[0]
        if folder not in level:
            continue
        for number, line in enumerate(path.read_text().splitlines(), 1):
            match = re.match(r'\s*#\s*include\s+"([^"/]+)/', line)
            if match is None:
                continue
            target = match.group(1)
            if target == "console":
                target = "include"
            if target == folder or target not in level:
                continue
            if level[target] >= level[folder]:
                where = "above" if level[target] > level[folder] else "beside"
                faults.append(f"{path.relative_to(source)}:{number}: {line.strip()} is a header of "
                              f"console/{target}/, which stands {where} console/{folder}/")
    for fault in faults:
        print(fault)
    if faults:
        sys.exit("an include runs up or across the console's layers")
    print(f"every include of console/ runs down through {len(rows)} layers")


if __name__ == "__main__":
    main()
