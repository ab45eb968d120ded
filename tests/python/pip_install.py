"""pip install ./python offline into a fresh virtual environment (with the
system's site packages, where Debian's NumPy is), then, from another
folder, the installed module runs an image and gives the same pixels as
the fxhost program installed beside it, and the whole pytest suite runs
on the installed module."""

import os
import subprocess
import sys
import tempfile

SOURCE = sys.argv[1]
PYTHON = sys.argv[2] if len(sys.argv) > 2 else "/usr/bin/python3"

with tempfile.TemporaryDirectory() as folder:
    venv = os.path.join(folder, "venv")
    subprocess.run([PYTHON, "-m", "venv", "--system-site-packages", venv], check=True)
    python = os.path.join(venv, "bin", "python")
    subprocess.run([python, "-m", "pip", "install", "--no-build-isolation", "--no-index", "--no-cache-dir", "-q",
                    os.path.join(SOURCE, "python")], check=True)
    elsewhere = os.path.join(folder, "elsewhere")
    os.mkdir(elsewhere)
    environment = {k: v for k, v in os.environ.items() if k not in ("PYTHONPATH", "FX_PLUGIN_PATH")}
    subprocess.run([python, os.path.join(os.path.dirname(os.path.abspath(__file__)), "check_installed.py"),
                    os.path.join(SOURCE, "samples", "polar.ppm")], check=True, cwd=elsewhere, env=environment)
    subprocess.run([python, "-m", "pytest", "-q", "-p", "no:cacheprovider", os.path.dirname(os.path.abspath(__file__))],
                   check=True, cwd=elsewhere, env=environment)
