"""Runs bench_wishes in a private desktop twice: alone, and with the accessibility bus on while
a client reads its lists the way a screen reader does: wishes.py BENCH_WISHES"""

import os
import sys
import time

sys.path.insert(0, "tests/process")
import desktop  # noqa: E402


def read_lists_until_exit(process):
    import pyatspi
    while process.poll() is None:
        try:
            for application in pyatspi.Registry.getDesktop(0):
                for window in application or []:
                    for child in window or []:
                        if child is not None and child.getRoleName() == "list" and child.childCount:
                            child.getChildAtIndex(child.childCount - 1).name
        except Exception:  # the program's windows come and go while it runs
            pass
        time.sleep(0.02)


def main():
    screen = desktop.Desktop()
    try:
        print("-- alone")
        alone = screen.start(sys.argv[1])
        alone.wait()
        print("-- with a screen reader reading the lists every 20 ms")
        screen.enable_accessibility()
        os.environ.update(screen.env)
        observed = screen.start(sys.argv[1])
        read_lists_until_exit(observed)
        return alone.returncode or observed.returncode
    finally:
        screen.close()


if __name__ == "__main__":
    sys.exit(main())
