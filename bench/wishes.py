"""Runs bench_wishes in a private desktop with the accessibility bus on, while a client reads
its lists the way a screen reader does: wishes.py BENCH_WISHES"""

import sys
import time

sys.path.insert(0, "tests/process")
import desktop  # noqa: E402


def main():
    screen = desktop.Desktop()
    try:
        screen.enable_accessibility()
        import os
        os.environ.update(screen.env)
        import pyatspi
        process = screen.start(sys.argv[1])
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
        return process.returncode
    finally:
        screen.close()


if __name__ == "__main__":
    sys.exit(main())
