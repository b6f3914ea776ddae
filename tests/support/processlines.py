"""A peer process whose output lines the test script reads as they come."""
import queue
import subprocess
import threading
import time


class ProcessLines:
    """Runs argv and collects its stdout lines (each passed through parse) in seen.

    With stdin=True the process gets a pipe as its input and stop() closes it (peers that
    end at the end of their input); otherwise stop() terminates it.
    """

    def __init__(self, argv, env, stdin=False, stderr=subprocess.DEVNULL, parse=lambda line: line):
        self.proc = subprocess.Popen(argv, env=env, stdin=subprocess.PIPE if stdin else None,
                                     stdout=subprocess.PIPE, stderr=stderr, text=True)
        self.seen = []
        self._parse = parse
        self._lines = queue.Queue()
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for line in self.proc.stdout:
            self._lines.put(self._parse(line.rstrip("\n")))
        self._lines.put(None)

    def next_line(self, seconds):
        """The next line, kept in seen; None when none comes within seconds or the output ended."""
        try:
            line = self._lines.get(timeout=max(seconds, 0))
        except queue.Empty:
            return None
        if line is None:
            self._lines.put(None)  # the end stays the end for later calls
            return None
        self.seen.append(line)
        return line

    def wait_for(self, match, seconds):
        """The first line, seen before or arriving within seconds, that matches; else None."""
        for line in self.seen:
            if match(line):
                return line
        deadline = time.monotonic() + seconds
        while True:
            left = deadline - time.monotonic()
            if left <= 0:
                return None
            line = self.next_line(left)
            if line is None:
                return None
            if match(line):
                return line

    def gather(self, seconds):
        """Keeps every line that arrives within seconds; returns seen."""
        self.wait_for(lambda line: False, seconds)
        return self.seen

    def stop(self):
        if self.proc.poll() is None:
            if self.proc.stdin is not None:
                self.proc.stdin.close()
            else:
                self.proc.terminate()
            try:
                self.proc.wait(timeout=5)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
