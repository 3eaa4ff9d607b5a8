"""What a pupil hears: Debian's screen reader Orca beside the real program, keys typed as a pupil
types them, and what Orca says, read as it says it."""

import codecs
import os
import pty
import re
import shutil
import signal
import subprocess
import tempfile
import threading
import time
import tty
import unittest

import desktop

# Orca logs each utterance, which may run over several lines, as `SPEECH OUTPUT: '…'`, then the
# voice it used, and each line it puts on a braille display as `BRAILLE LINE:  '…'`. It indents
# the lines after the first under its time stamp.
UTTERANCE = re.compile(r"SPEECH OUTPUT: '(.*?)'(?: ?\{[^\n]*\})?\n", re.S)
BRAILLE_LINE = re.compile(r"BRAILLE LINE:  '(.*?)'\n")
# Orca 48 says "Screen reader on." before it asks to be told of any program's events, and Qt's
# bridge tells a screen reader only of the events it has asked for: a window that comes up in
# between is never heard of. Orca logs entering its main loop once it has asked (Orca 43 asks
# before it speaks).
LISTENING = re.compile(r"ORCA: Starting (?:Atspi main event loop|ATSPI registry\.)\n")
INDENT = "\n" + " " * 18
# Generous: only a screen reader that says nothing at all runs into it.
PATIENCE = 60
# Orca will not start while another Orca of the same user runs anywhere on the machine, such as a
# teacher's own screen reader or another test run's: it looks for one with pgrep. In a process
# namespace of its own it sees only itself.
ALONE = ["unshare", "--user", "--map-current-user", "--pid", "--fork", "--mount-proc", "--kill-child"]

OPENING = "Mein Wunsch ist, dass ..."
BY_A_CLICK = "Lauf {run}, gestartet durch einen Klick"
ACTIVE = "Der Aufruf ist noch aktiv: er wartet auf dem Stapel."
RETURNED = "Der Aufruf ist beendet: er ist zurückgekehrt."


def origin(call, level, run, state):
    return f"Geschrieben von {call}, Ebene {level}\n{BY_A_CLICK.format(run=run)}\n{state}"


def orca_version():
    """Orca's major version: 43 on Debian 12, 48 on Debian 13."""
    said = subprocess.run(["orca", "--version"], capture_output=True, text=True).stdout
    return int(re.search(r"(\d+)\.\d+", said).group(1))


class Words:
    """How the Orca at hand words what it says around our texts. Orca 48 drops the full stop after
    a window, calls a push button a button, names keys without a trailing blank, and says a list's
    name, count and description in one breath."""

    def __init__(self, version):
        new = version >= 48
        self.frame = "Kalmirode frame" if new else "Kalmirode frame."
        self.key = "{}" if new else "{} "
        self.button = "{} button." if new else "{} push button."
        # Orca 43 ends what it says of a text without a full stop with one.
        self.end = "" if new else "."
        list_name = "Ausgabe der Wünsche"
        # Entering the list: its name, the lines it holds, and, while it holds none, its description.
        if new:
            self.empty_list = [re.compile(re.escape(list_name) + r" (Noch keine Zeilen\. Aktive Aufrufe: .*)", re.S)]
            self.full_list = [re.compile(re.escape(list_name) + r" List with [1-9]\d* items")]
            self.list_of = lambda lines: [f"{list_name} List with {lines} items"]
        else:
            self.empty_list = [list_name + ".", "list.", re.compile(r"(Noch keine Zeilen\. Aktive Aufrufe: .*)", re.S)]
            self.full_list = [list_name + ".", re.compile(r"List with [1-9]\d* items\.")]
            self.list_of = lambda lines: [list_name + ".", f"List with {lines} items."]


def origin_either_way(call, level, run):
    """The origin of a line whose call may or may not have returned by the time it is read."""
    return re.compile("|".join(re.escape(origin(call, level, run, state)) for state in (ACTIVE, RETURNED)))


def on_accessibility_bus(process):
    """Whether this program process is among the applications a screen reader finds."""
    import pyatspi
    from gi.repository import GLib
    for application in pyatspi.Registry.getDesktop(0):
        try:
            if application is not None and application.get_process_id() == process.pid:
                return True
        except GLib.Error:  # one that has just left
            continue
    return False


class ScreenReader:
    """Orca on the desktop's accessibility bus, without a speech server: it then writes what it
    would say to its debug log. The log goes to a terminal, where Python writes it line by line,
    so each utterance can be read as soon as it is said."""

    def __init__(self, env):
        self.home = tempfile.mkdtemp(prefix="kalmirode-orca-")
        self.said = []
        self.shown = []  # on a braille display
        self.listening = False
        self._changed = threading.Condition()
        env = dict(env, HOME=self.home, LC_ALL="C.UTF-8", LANGUAGE="en",
                   # No speech server there, so Orca keeps to its log. Nor one to start: Orca 48
                   # tries to start one whenever it makes a script ready, and is deaf for the six
                   # seconds that Speech Dispatcher takes to refuse.
                   SPEECHD_ADDRESS="unix_socket:" + os.path.join(self.home, "no-speech-server"),
                   SPEECHD_CMD=os.path.join(self.home, "no-speech-dispatcher"))
        # Orca writes to one end of the terminal, the test reads the other.
        ours, self._orcas = pty.openpty()
        tty.setraw(self._orcas)
        try:
            self.process = subprocess.Popen(
                [*ALONE, "orca", "--user-prefs", os.path.join(self.home, "prefs"), "--debug-file", "/dev/stdout"],
                env=env, stdin=subprocess.DEVNULL, stdout=self._orcas, stderr=subprocess.DEVNULL)
        except BaseException:
            os.close(ours)
            os.close(self._orcas)
            shutil.rmtree(self.home, ignore_errors=True)
            raise
        self._reader = threading.Thread(target=self._read, args=(ours,), daemon=True)
        self._reader.start()

    def _read(self, ours):
        decoder = codecs.getincrementaldecoder("utf-8")(errors="replace")
        pending = ""
        while True:
            try:
                chunk = os.read(ours, 1 << 16)
            except OSError:  # the log's end, once Orca has ended
                chunk = b""
            if not chunk:
                break
            pending += decoder.decode(chunk)
            utterances, end = [], 0
            for match in UTTERANCE.finditer(pending):
                utterances.append(match.group(1).replace(INDENT, "\n"))
                end = match.end()
            # Kept: an utterance still being written, or else the line still being written.
            start = pending.find("SPEECH OUTPUT:", end)
            kept = start if start >= 0 else pending.rfind("\n") + 1
            shown = [match.group(1) for match in BRAILLE_LINE.finditer(pending, 0, kept)]
            listening = LISTENING.search(pending, 0, kept) is not None
            pending = pending[kept:]
            if utterances or shown or listening:
                with self._changed:
                    self.said += utterances
                    self.shown += shown
                    self.listening |= listening
                    self._changed.notify_all()
        os.close(ours)

    def wait_for(self, expected, since, timeout=PATIENCE):
        """Waits until Orca has said each of `expected` in this order, from utterance `since` on, and
        returns what it said for them and the index after the last. An expectation is a text, said
        exactly, or a pattern, matched whole."""
        def find():
            found, position = [], since
            for wanted in expected:
                while position < len(self.said):
                    utterance = self.said[position]
                    position += 1
                    if utterance == wanted if isinstance(wanted, str) else wanted.fullmatch(utterance):
                        found.append(utterance)
                        break
                else:
                    return None
            return found, position

        deadline = time.monotonic() + timeout
        with self._changed:
            while (result := find()) is None:
                left = deadline - time.monotonic()
                if left <= 0:
                    if len(self.said) == since:
                        raise AssertionError(f"Orca went silent: it said nothing in {timeout} s, waiting "
                                             f"for {expected!r}; its last words were {self.said[-3:]!r}")
                    raise AssertionError(f"Orca did not say {expected!r}; it said {self.said[since:]!r}")
                self._changed.wait(left)
            return result

    def wait_until_listening(self, timeout=PATIENCE):
        """Waits until Orca has asked to be told of what programs do."""
        with self._changed:
            if not self._changed.wait_for(lambda: self.listening, timeout):
                raise AssertionError(f"Orca did not start listening in {timeout} s")

    def showed(self, line, timeout=PATIENCE):
        """Whether Orca has put this line on the braille display, waiting for it a while: Orca writes
        it there just after it said it."""
        with self._changed:
            return self._changed.wait_for(lambda: line in self.shown, timeout)

    def close(self):
        """Ends Orca; closing again does nothing."""
        if self._orcas is None:
            return
        if self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        os.close(self._orcas)
        self._orcas = None
        self._reader.join(timeout=10)
        shutil.rmtree(self.home, ignore_errors=True)


class OrcaTest(desktop.ProgramTestCase):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        # On a desktop the screen reader's settings tell the program to speak up; here, this does.
        cls.session.env["QT_LINUX_ACCESSIBILITY_ALWAYS_ON"] = "1"
        cls.words = Words(orca_version())

    def setUp(self):
        # The screen reader first, then the program, as on a pupil's desktop. A program started
        # while one screen reader leaves the bus and the next arrives may miss what the new one
        # listens for, and then tells it nothing about the focus for a while.
        self.desktop = desktop.Desktop(self.session)
        self.addCleanup(self.desktop.close)
        self.start_screen_reader(self.desktop.env)
        self.process = self.desktop.start(os.environ["KALMIRODE_PROGRAM"])
        self.window = self.desktop.find_window("Kalmirode")
        self.accessible = desktop.accessible_window(self.process)
        self.output = desktop.accessible_child(self.accessible, "list")
        self.desktop.focus(self.window)

    def start_screen_reader(self, env):
        """Starts Orca, and waits until it is on and listening, as a pupil waits for it before
        starting a program."""
        self.orca = ScreenReader(env)
        self.addCleanup(self.orca.close)
        self.heard = 0
        self.hear("Screen reader on.")
        self.orca.wait_until_listening()

    def hear(self, *expected):
        try:
            said, self.heard = self.orca.wait_for(expected, self.heard)
        except AssertionError as failure:
            if not hasattr(self, "process"):
                raise
            raise AssertionError(f"{failure}; {self.program_state()}") from None
        return said

    def program_state(self):
        """Whether the program was there to be heard: Orca can say only what a program on the
        accessibility bus tells it, and a program that has left it says nothing more."""
        status = self.process.poll()
        if status is not None and status < 0:
            return f"the program had been ended by {signal.Signals(-status).name}"
        if status is not None:
            return f"the program had ended, with status {status}"
        if on_accessibility_bus(self.process):
            return "the program runs and is on the accessibility bus"
        return "the program runs, but has left the accessibility bus"

    def type(self, key, *expected):
        self.desktop.key(key)
        return self.hear(*expected)

    def call_depth(self):
        return re.search(r"Wunsch1 (\d+), Wunsch2 (\d+)", self.output.description).groups()

    def tab_to_wunsch_2(self):
        """From the tale, which has the focus at the start, on to "Wunsch 2", as a pupil tabs."""
        self.hear("Märchen von der Wunschfee read only text.")
        self.type("Tab", self.words.button.format("Wunsch 1"))
        self.type("Tab", self.words.button.format("Wunsch 2"))

    def test_the_window_and_every_control_with_what_it_does(self):
        words = self.words
        self.hear(words.frame,
                  "Märchen von der Wunschfee read only text.",
                  "In den alten Zeiten wo das Wünschen noch geholfen hat, lebte tief im Wald eine Fee.",
                  "Die Geschichte, nach der die beiden Wünsche gebaut sind. Nur zum Lesen.")
        self.type("Tab", words.button.format("Wunsch 1"),
                  "Startet eine Rekursion ohne Abbruchbedingung: nach jeder Pause eine neue Zeile, ohne Ende.")
        self.type("Tab", words.button.format("Wunsch 2"),
                  "Startet eine Rekursion über das Alter, die endet: eine Zeile für jedes Jahr, zuletzt der letzte "
                  "Wunsch, danach kehren alle Aufrufe zurück.")
        description = self.type("Tab", *words.empty_list)[-1]
        self.assertRegex(description, r"Noch keine Zeilen\. Aktive Aufrufe: Wunsch1 0, Wunsch2 0 – "
                                      r"Stapel [\d,]+ KiB von 16 MiB belegt\.")
        self.type("Tab", "Hilfe bei Problemen text.",
                  "Wie man ein Programm beendet, das nicht von selbst endet. Hier darf man schreiben.")
        self.type("Tab", words.button.format("Close (Schließen)"),
                  "Schließt das Fenster; das Programm endet, sobald kein Wunsch mehr läuft.")
        self.type("Tab", "Märchen von der Wunschfee read only text.")

    def test_lines_read_with_the_call_that_wrote_them(self):
        words = self.words
        self.tab_to_wunsch_2()
        # The bounded run goes on for seven seconds while the pupil moves into the list and onto its
        # lines. Entering the list says the line the pupil is on, the first, and the first Down
        # moves to the next. What Orca said was asked before the look that follows it, so if the
        # run still goes on then, it went on when Orca asked.
        self.type("space", words.key.format("space"))
        self.type("Tab", *words.full_list, OPENING, origin_either_way("bwunsch2Click", 0, 1))
        self.type("Down", "(18) der Wunsch in Erfüllung geht, dass ...",
                  origin_either_way("Wunsch2(Alter = 18)", 1, 1))
        line = self.type("Down", "(19) der Wunsch in Erfüllung geht, dass ...",
                         origin_either_way("Wunsch2(Alter = 19)", 2, 1))[1]
        if self.call_depth()[1] != "0":
            self.assertEqual(line, origin("Wunsch2(Alter = 19)", 2, 1, ACTIVE))

        self.assertTrue(desktop.wait_until(lambda: self.call_depth() == ("0", "0"), PATIENCE, interval=0.1))
        self.assertEqual(self.output.childCount, 74)
        self.type("End", " ich das Himmelsreich erwerbe.", origin("Wunsch2(Alter = 90)", 73, 1, RETURNED))
        self.type("Home", OPENING, origin("bwunsch2Click", 0, 1, RETURNED))
        # The call depth is not read out at every line, only when asked for.
        self.assertEqual([said for said in self.orca.said if "Aktive Aufrufe" in said], [])

        # The endless wish: its newest line's call waits on the stack, as every one of its calls.
        self.type("shift+Tab", words.button.format("Wunsch 2"))
        self.type("shift+Tab", words.button.format("Wunsch 1"))
        self.type("space", words.key.format("space"))
        self.type("Tab", words.button.format("Wunsch 2"))
        self.type("Tab", *words.full_list)
        newest = self.type("End", " der Wunsch in Erfüllung geht, dass ...",
                           re.compile(r"Geschrieben von Wunsch1, Ebene [1-9]\d*\n.*", re.S))[1]
        level = int(re.match(r"Geschrieben von Wunsch1, Ebene (\d+)", newest).group(1))
        self.assertEqual(newest, origin("Wunsch1", level, 2, ACTIVE))
        # The pupil selected nothing, and deselected nothing either.
        self.assertEqual([said for said in self.orca.said if "selected" in said], [])

    def test_runs_heard_as_they_happen(self):
        words = self.words
        self.tab_to_wunsch_2()
        self.type("space", "Lauf 1 beginnt.")
        # A second press during a pause nests a whole run inside the first.
        age = self.type("space", re.compile(r"Lauf 2 beginnt in einer Pause von Lauf 1, bei Wunsch2\(Alter = (\d+)\)\."))[0]
        paused = re.search(r"Wunsch2\(Alter = \d+\)", age).group(0)
        self.hear("Lauf 2 ist beendet: 73 Aufrufe sind zurückgekehrt. Lauf 1 geht weiter bei " + paused + ".",
                  "Lauf 1 ist beendet: 73 Aufrufe sind zurückgekehrt.")
        # Now and then how far a run is, never the call depth at every line.
        progress = [said for said in self.orca.said if " läuft, Ebene " in said]
        self.assertTrue(progress)
        self.assertLessEqual(len(progress), 4, progress)
        self.assertEqual([said for said in self.orca.said if "Aktive Aufrufe" in said], [])
        # A braille display shows each piece of news as it is said.
        for news in ("Lauf 1 beginnt.", age, "Lauf 1 ist beendet: 73 Aufrufe sind zurückgekehrt."):
            self.assertTrue(self.orca.showed(news), f"{news!r} not shown; shown were {self.orca.shown!r}")
        # Entering the list tells all its lines, also those out of sight, and selects nothing
        # unasked. In the list, T tells the call depth.
        self.type("Tab", *words.list_of(148), OPENING)
        self.type("t", re.compile(r"Aktive Aufrufe: Wunsch1 0, Wunsch2 0 – Stapel [\d,]+ KiB von 16 MiB belegt"
                                  + re.escape(words.end)))
        self.assertEqual([said for said in self.orca.said if "not selected" in said], [])

    def test_news_only_from_the_window_in_front_and_nowhere_to_reach(self):
        words = self.words
        self.tab_to_wunsch_2()
        self.type("space", "Lauf 1 beginnt.")
        self.hear("Lauf 1 ist beendet: 73 Aufrufe sind zurückgekehrt.")
        # What tells the news is not in the window, nor anywhere a pupil can go with Tab.
        import pyatspi
        news_roles = {pyatspi.ROLE_NOTIFICATION, pyatspi.ROLE_STATUS_BAR}
        self.assertEqual(self.accessible.childCount, 7)
        self.assertEqual([child for child in self.accessible if child.getRole() in news_roles], [])
        application = self.accessible.getApplication()
        self.assertEqual([window.name for window in application], ["Kalmirode"])
        self.type("Tab", *words.full_list)
        self.type("Tab", "Hilfe bei Problemen text.")
        self.type("Tab", words.button.format("Close (Schließen)"))
        self.type("Tab", "Märchen von der Wunschfee read only text.")
        self.type("Tab", words.button.format("Wunsch 1"))
        self.type("Tab", words.button.format("Wunsch 2"))
        # With another window in front at once, the next run ends unheard.
        self.type("space", "Lauf 2 beginnt.")
        self.desktop.start("xlogo")
        self.desktop.focus(self.desktop.find_window("xlogo"))
        self.assertTrue(desktop.wait_until(lambda: self.output.childCount == 148 and self.call_depth() == ("0", "0"),
                                           PATIENCE, interval=0.1))
        self.desktop.focus(self.window)
        self.hear(words.frame)
        self.assertEqual([said for said in self.orca.said if "Lauf 2 ist beendet" in said], [])

    def test_a_close_during_a_bounded_run_waits_for_it_and_says_so(self):
        self.tab_to_wunsch_2()
        self.type("space", "Lauf 1 beginnt.")
        self.type("alt+c", "Das Programm endet, sobald Lauf 1 beendet ist.")
        self.assertEqual(desktop.wait_for_exit(self.process, PATIENCE), 0)

    def test_a_close_during_the_endless_wish_says_how_to_end_the_program(self):
        self.hear("Märchen von der Wunschfee read only text.")
        self.type("Tab", self.words.button.format("Wunsch 1"))
        self.type("space", "Lauf 1 beginnt.")
        self.type("alt+c", "Das Programm bleibt offen, denn Wunsch 1 endet nie. Beenden kann man es in einem "
                           "Terminal mit dem Befehl pkill kalmirode.")
        self.assertIsNone(desktop.wait_for_exit(self.process, 2.0))

if __name__ == "__main__":
    unittest.main()
