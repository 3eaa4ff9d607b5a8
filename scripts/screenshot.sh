#!/usr/bin/env bash
# Takes a picture of the program's window in a private X server, as a user sees it after a click
# on "Wunsch 2": screenshot.sh PROGRAM OUTPUT.png
set -euo pipefail
program=$1
output=$2
mkdir -p "$(dirname "$output")"
exec /usr/bin/python3 - "$program" "$output" <<'PYTHON'
import os, subprocess, sys, time
sys.path.insert(0, "tests/process")
import desktop

program, output = sys.argv[1:]
screen = desktop.Desktop()
try:
    process = screen.start(program)
    window = screen.find_window("Kalmirode")
    screen.click(277, 352)
    time.sleep(1.6)
    subprocess.run(["xwd", "-silent", "-id", str(window), "-out", output + ".xwd"], env=screen.env, check=True)
    subprocess.run(["/usr/bin/convert", output + ".xwd", output], check=True)
    os.remove(output + ".xwd")
finally:
    screen.close()
PYTHON
