"""Named checks of a test script: each printed as it is made, one verdict at the end."""


class Checklist:
    def __init__(self):
        self.failures = []

    def __call__(self, ok, what):
        print(("ok   " if ok else "FAIL ") + what, flush=True)
        if not ok:
            self.failures.append(what)

    def verdict(self):
        """Prints PASSED or FAILED; the script's exit status."""
        print("FAILED" if self.failures else "PASSED", flush=True)
        return 1 if self.failures else 0
