#!/usr/bin/env python3
"""Builds a BIOS backend module for a player's BIOS image.

The runtime starts this script with the arguments the module build takes
(--dump, --toolchain, --stem, --out, --flavor, --arch-abi, --compiler and
--gcc or --tcc); the work is done by the quorvanix-bios tool beside it,
which gets the same arguments. The exit status is the tool's.
"""
import os
import subprocess
import sys


def main() -> int:
    tool = os.path.join(os.path.dirname(os.path.abspath(__file__)), "quorvanix-bios")
    if not os.path.isfile(tool):
        print(f"bios_module_build.py: {tool} is missing", file=sys.stderr)
        return 3
    return subprocess.call([tool] + sys.argv[1:])


if __name__ == "__main__":
    sys.exit(main())
