# Runs inside gdb: gdb -batch -nx -x call_stack.py DRIVER, DRIVER being a Debug build of
# call_stack.cpp. It stops the bounded wish where it writes its last line and checks that the
# call stack there, as a debugger in an IDE lists it, holds every call of Wunsch2 by name with
# its age: 90 at the top, down to 18, right above the click handler's first call.
import pathlib
import traceback

import gdb


def closing_line():
    source = pathlib.Path(__file__).resolve().parent.parent / "demo" / "wunsch2.cpp"
    lines = source.read_text(encoding="utf-8").splitlines()
    return next(number for number, line in enumerate(lines, 1) if "IchDasHimmelsreichErwerbe" in line)


def check():
    for setting in ("pagination off", "confirm off", "debuginfod enabled off", "disable-randomization off"):
        gdb.execute("set " + setting)
    gdb.Breakpoint(f"demo/wunsch2.cpp:{closing_line()}")
    gdb.execute("run")
    gdb.execute("backtrace 75")

    frame = gdb.selected_frame()
    ages = []
    while frame is not None and frame.name() == "Tfwunsch::Wunsch2":
        ages.append(int(frame.read_var("Alter")))
        frame = frame.older()
    # Above the click handler: its first call, written in it, and the run that calls that.
    callers = []
    while frame is not None and len(callers) < 3:
        symtab = frame.find_sal().symtab
        callers.append((frame.name(), pathlib.Path(symtab.filename).name if symtab else None))
        frame = frame.older()
    print(f"Wunsch2 frames: {len(ages)}, ages {ages[:1]} .. {ages[-1:]}, called by {callers}")
    expected = list(range(90, 17, -1))
    # The run's name spells its template argument as the compiler does.
    callers = [(name.split("<")[0], file) for name, file in callers]
    expected_callers = [("operator()", "wunsch2.cpp"), ("WishRuns::run", "wishruns.h"),
                        ("Tfwunsch::bwunsch2Click", "wunsch2.cpp")]
    if ages != expected or callers != expected_callers:
        print(f"expected the ages {expected} right above Tfwunsch::bwunsch2Click, its first call and its run")
        return False

    # The run goes on from the breakpoint to its end.
    gdb.execute("delete")
    gdb.execute("continue")
    exit_code = gdb.parse_and_eval("$_exitcode")
    print(f"driver exit code: {exit_code}")
    return int(exit_code) == 0


try:
    passed = check()
except Exception:  # a gdb error, e.g. the breakpoint never hit: the test fails
    traceback.print_exc()
    passed = False
gdb.execute("quit 0" if passed else "quit 1")
