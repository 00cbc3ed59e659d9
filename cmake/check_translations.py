#!/usr/bin/env python3
"""Fails when a text of the sources has no finished Russian translation in the committed .ts.

lupdate reads the sources into a copy of the committed file: a text new to it comes in
unfinished, so every unfinished or empty translation in the copy is a text that needs one.
"""

import argparse
import os
import shutil
import subprocess
import sys
import xml.etree.ElementTree as ElementTree


def main() -> int:
    parser = argparse.ArgumentParser()
    parser.add_argument("--lupdate", required=True)
    parser.add_argument("--ts", required=True)
    parser.add_argument("--root", required=True)
    parser.add_argument("--work", required=True)
    parser.add_argument("--stamp", required=True)
    parser.add_argument("folders", nargs="+")
    args = parser.parse_args()

    os.makedirs(args.work, exist_ok=True)
    merged = os.path.join(args.work, "korvand_ru.merged.ts")
    shutil.copyfile(args.ts, merged)
    # Locations relative to the copy's folder: turned back into source paths below.
    run = subprocess.run(
        [args.lupdate, "-locations", "absolute", "-extensions", "cpp,h", *args.folders,
         "-ts", merged],
        stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, check=False)
    if run.returncode != 0:
        sys.stderr.write(run.stdout)
        sys.stderr.write(f"lupdate failed with status {run.returncode}\n")
        return 1

    missing = []
    for context in ElementTree.parse(merged).getroot().iter("context"):
        name = context.findtext("name", "")
        for message in context.iter("message"):
            translation = message.find("translation")
            kind = translation.get("type", "") if translation is not None else "unfinished"
            if kind in ("vanished", "obsolete"):
                continue
            text = "".join(translation.itertext()) if translation is not None else ""
            if kind != "unfinished" and text.strip():
                continue
            where = []
            for location in message.iter("location"):
                path = os.path.normpath(os.path.join(args.work, location.get("filename", "")))
                where.append(f"{os.path.relpath(path, args.root)}:{location.get('line', '?')}")
            missing.append((", ".join(where) or "?", name, message.findtext("source", "")))

    if missing:
        relative_ts = os.path.relpath(args.ts, args.root)
        for where, context_name, source in missing:
            sys.stderr.write(f"{where}: error: \"{source}\" ({context_name}) has no Russian "
                             f"translation in {relative_ts}\n")
        sys.stderr.write("Translate it in translations/korvand_ru.ts (the target "
                         "korvand_update_translations adds new texts to it).\n")
        return 1
    with open(args.stamp, "w", encoding="utf-8") as stamp:
        stamp.write("every text has its translation\n")
    return 0


if __name__ == "__main__":
    sys.exit(main())
