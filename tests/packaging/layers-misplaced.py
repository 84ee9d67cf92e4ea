#!/usr/bin/env python3
"""The layer check catches a misplaced include wherever it stands.

Copies the program's folders to a scratch tree, adds one include to one file
at a time and runs scripts/check-layers.py over the copy with the build's
layers.txt: each case must fail naming the file and the folder it may not use,
and the untouched copy must pass. Exits 1 on the first case that goes wrong.
"""
import os
import shutil
import subprocess
import sys
import tempfile

# (file, include added, what the check must say)
CASES = [
    # A Windows source of network/ below the engine.
    ("network/WinHttp.cpp", "engine/ICheckFix.h", "network/WinHttp.cpp: includes engine/ICheckFix.h"),
    # A portable source of network/: its own target, not the folder's Windows one.
    ("network/CurlProxy.cpp", "commands/Commands.h", "network/CurlProxy.cpp: includes commands/Commands.h"),
    # A header of network/, checked with its source's target.
    ("network/WinHttp.h", "engine/ICheckFix.h", "network/WinHttp.h: includes engine/ICheckFix.h"),
    # The network checks below the application.
    ("network/checks/NetworkChecks.cpp", "app/AssistantApp.h", "network/checks/NetworkChecks.cpp: includes app/AssistantApp.h"),
    # Files in the subfolders of ui/.
    ("ui/bridge/HostCallGate.cpp", "app/AssistantApp.h", "ui/bridge/HostCallGate.cpp: includes app/AssistantApp.h"),
    ("ui/control/BSDialog.h", "config/ConfigDocument.h", "ui/control/BSDialog.h: includes config/ConfigDocument.h"),
    # A portable source in a subfolder whose folder's Windows target links system/.
    ("ui/browserhost/BrowserHostAccess.cpp", "system/WebAddress.h",
     "ui/browserhost/BrowserHostAccess.cpp: includes system/WebAddress.h"),
]

COPIED = ["External", "base", "commands", "network", "system", "config", "engine", "checkfix", "install",
          "usbkey", "ui", "app", "console", "resources"]


def run_check(checker, root, layers):
    done = subprocess.run([sys.executable, checker, root, layers], capture_output=True, text=True)
    return done.returncode, done.stdout + done.stderr


def main():
    if len(sys.argv) != 3:
        sys.exit("usage: layers-misplaced.py <source root> <layers.txt>")
    source, layers = sys.argv[1], sys.argv[2]
    checker = os.path.join(source, "scripts", "check-layers.py")
    failures = 0
    with tempfile.TemporaryDirectory() as scratch:
        for folder in COPIED:
            shutil.copytree(os.path.join(source, folder), os.path.join(scratch, folder),
                            ignore=shutil.ignore_patterns("node_modules"))
        code, output = run_check(checker, scratch, layers)
        if code != 0:
            print(f"the untouched tree fails:\n{output}")
            return 1
        for relative, header, expected in CASES:
            path = os.path.join(scratch, relative)
            with open(path, encoding="utf-8") as f:
                original = f.read()
            if not os.path.exists(os.path.join(scratch, header)):
                print(f"{relative}: the case's header {header} is not in the tree")
                failures += 1
                continue
            with open(path, "w", encoding="utf-8") as f:
                f.write(original + f'\n#include "{header}"\n')
            code, output = run_check(checker, scratch, layers)
            with open(path, "w", encoding="utf-8") as f:
                f.write(original)
            if code == 1 and expected in output:
                print(f"caught: {expected}")
            else:
                print(f"missed: {relative} including {header} (exit {code}):\n{output}")
                failures += 1
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
