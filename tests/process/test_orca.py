"""What a pupil hears: Debian's screen reader Orca beside the real program, keys typed as a pupil
types them, and what Orca says, read as it says it."""

import codecs
import os
import pty
import re
import shutil
import subprocess
import tempfile
import threading
import time
import tty
import unittest

import desktop

# Orca logs each utterance, which may run over several lines, as `SPEECH OUTPUT: '…'`, then the
# voice it used. It indents the lines after the first under its time stamp.
UTTERANCE = re.compile(r"SPEECH OUTPUT: '(.*?)'(?: ?\{[^\n]*\})?\n", re.S)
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


def origin_either_way(call, level, run):
    """The origin of a line whose call may or may not have returned by the time it is read."""
    return re.compile("|".join(re.escape(origin(call, level, run, state)) for state in (ACTIVE, RETURNED)))


class ScreenReader:
    """Orca on the desktop's accessibility bus, without a speech server: it then writes what it
    would say to its debug log. The log goes to a terminal, where Python writes it line by line,
    so each utterance can be read as soon as it is said."""

    def __init__(self, env):
        self.home = tempfile.mkdtemp(prefix="kalmirode-orca-")
        self.said = []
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
            pending = pending[end:]
            # Kept: an utterance still being written, or else the line still being written.
            start = pending.rfind("SPEECH OUTPUT:")
            pending = pending[start:] if start >= 0 else pending[pending.rfind("\n") + 1:]
            if utterances:
                with self._changed:
                    self.said += utterances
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
                    raise AssertionError(f"Orca did not say {expected!r}; it said {self.said[since:]!r}")
                self._changed.wait(left)
            return result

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

    def setUp(self):
        super().setUp()
        self.orca = ScreenReader(self.desktop.env)
        self.addCleanup(self.orca.close)
        self.heard = 0
        self.hear("Screen reader on.")
        self.accessible = desktop.accessible_window(self.process)
        self.output = desktop.accessible_child(self.accessible, "list")
        self.desktop.focus(self.window)

    def hear(self, *expected):
        said, self.heard = self.orca.wait_for(expected, self.heard)
        return said

    def type(self, key, *expected):
        self.desktop.key(key)
        return self.hear(*expected)

    def call_depth(self):
        return re.search(r"Wunsch1 (\d+), Wunsch2 (\d+)", self.output.description).groups()

    def test_the_window_and_every_control_with_what_it_does(self):
        self.hear("Kalmirode frame.",
                  "Märchen von der Wunschfee read only text.",
                  "In den alten Zeiten wo das Wünschen noch geholfen hat, lebte tief im Wald eine Fee.",
                  "Die Geschichte, nach der die beiden Wünsche gebaut sind. Nur zum Lesen.")
        self.type("Tab", "Wunsch 1 push button.",
                  "Startet eine Rekursion ohne Abbruchbedingung: jede halbe Sekunde eine neue Zeile, ohne Ende.")
        self.type("Tab", "Wunsch 2 push button.",
                  "Startet eine Rekursion über das Alter von 18 bis 90: 74 Zeilen, danach kehren alle Aufrufe "
                  "zurück.")
        self.type("Tab", "Ausgabe der Wünsche.", "list.",
                  re.compile(r"Aktive Aufrufe: Wunsch1 0, Wunsch2 0 – Stapel [\d,]+ KiB von 16 MiB belegt\."))
        self.type("Tab", "Hilfe bei Problemen text.",
                  "Wie man ein Programm beendet, das nicht von selbst endet. Hier darf man schreiben.")
        self.type("Tab", "Schließen push button.",
                  "Schließt das Fenster; das Programm endet, sobald kein Wunsch mehr läuft.")
        self.type("Tab", "Märchen von der Wunschfee read only text.")

    def test_lines_read_with_the_call_that_wrote_them(self):
        self.hear("Märchen von der Wunschfee read only text.")
        self.type("Tab", "Wunsch 1 push button.")
        self.type("Tab", "Wunsch 2 push button.")
        # The bounded run goes on for seven seconds while the pupil moves into the list and onto its
        # lines. What Orca said was asked before the look that follows it, so if the run still
        # goes on then, it went on when Orca asked.
        self.type("space", "space ")
        depth = self.type("Tab", "Ausgabe der Wünsche.", re.compile(r"List with [1-9]\d* items\."),
                          re.compile(r"Aktive Aufrufe: Wunsch1 0, Wunsch2 \d+ – Stapel .* belegt\."))[2]
        if self.call_depth()[1] != "0":
            self.assertNotIn("Wunsch2 0 ", depth)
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

        # The endless wish: its newest line's call waits on the stack, as every one of its calls.
        self.type("shift+Tab", "Wunsch 2 push button.")
        self.type("shift+Tab", "Wunsch 1 push button.")
        self.type("space", "space ")
        self.type("Tab", "Wunsch 2 push button.")
        self.type("Tab", "Ausgabe der Wünsche.",
                  re.compile(r"Aktive Aufrufe: Wunsch1 [1-9]\d*, Wunsch2 0 – Stapel .* belegt\."))
        newest = self.type("End", " der Wunsch in Erfüllung geht, dass ...",
                           re.compile(r"Geschrieben von Wunsch1, Ebene [1-9]\d*\n.*", re.S))[1]
        level = int(re.match(r"Geschrieben von Wunsch1, Ebene (\d+)", newest).group(1))
        self.assertEqual(newest, origin("Wunsch1", level, 2, ACTIVE))


if __name__ == "__main__":
    unittest.main()
