#!/usr/bin/python3
"""The tests' FTP server (tests/support/ftpserver.py) with write permission for its user, as the
vendor's account on the update server has: the same options, the same log."""

import os
import runpy
import sys

from pyftpdlib.authorizers import DummyAuthorizer

_add_user = DummyAuthorizer.add_user


def add_user(self, username, password, homedir, perm="elr", *args, **kwargs):
    # e l r: enter, list, read; a d f m w: append, delete, rename, make folders, store.
    return _add_user(self, username, password, homedir, "elradfmw", *args, **kwargs)


DummyAuthorizer.add_user = add_user
script = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests", "support", "ftpserver.py")
sys.argv[0] = script
runpy.run_path(script, run_name="__main__")
