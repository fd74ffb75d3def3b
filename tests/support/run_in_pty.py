#!/usr/bin/env python3
"""Runs a program with a pseudo-terminal as its standard streams.

    run_in_pty.py OUTPUT PROGRAM [ARG...]

Everything the program writes to the terminal is copied to the file OUTPUT;
the exit status is the program's (128 + the signal when one ended it).
"""

import os
import pty
import sys


def main(argv):
    if len(argv) < 3:
        sys.stderr.write(__doc__)
        return 2
    with open(argv[1], "wb") as out:
        def read(fd):
            data = os.read(fd, 65536)
            out.write(data)
            return data

        status = pty.spawn(argv[2:], read)
    if os.WIFSIGNALED(status):
        return 128 + os.WTERMSIG(status)
    return os.WEXITSTATUS(status)


if __name__ == "__main__":
    sys.exit(main(sys.argv))
