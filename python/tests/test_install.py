"""The package installs offline with the system's pip and setuptools and imports from there."""

import os
import shutil
import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

PACKAGE = Path(__file__).resolve().parent.parent


class OfflineInstall(unittest.TestCase):
    def test_pip_installs_without_the_network(self):
        with tempfile.TemporaryDirectory(prefix="dbferry-install-") as folder:
            # A copy, because building writes build/ and *.egg-info/ into the source folder.
            source = Path(folder, "python")
            shutil.copytree(PACKAGE, source, ignore=shutil.ignore_patterns(
                "tests", "build", "*.egg-info", "__pycache__"))
            target = Path(folder, "site")
            env = {k: v for k, v in os.environ.items() if not k.startswith("PIP_")}
            env.pop("PYTHONPATH", None)
            installed = subprocess.run(
                [sys.executable, "-m", "pip", "install", "--no-build-isolation", "--no-index",
                 "--no-cache-dir", "--disable-pip-version-check", "--target", str(target),
                 str(source)],
                capture_output=True, text=True, env=env, timeout=300, check=False)
            self.assertEqual(installed.returncode, 0, installed.stdout + installed.stderr)

            imported = subprocess.run(
                [sys.executable, "-c",
                 "import dbferry, importlib.resources as r; print(dbferry.__file__); "
                 "print(dbferry.apilevel, dbferry.paramstyle, "
                 "r.files('dbferry').joinpath('py.typed').is_file())"],
                capture_output=True, text=True, cwd=folder, timeout=60, check=False,
                env=dict(env, PYTHONPATH=str(target)))
            self.assertEqual(imported.returncode, 0, imported.stderr)
            where, facts = imported.stdout.splitlines()
            self.assertTrue(Path(where).is_relative_to(target), where)
            self.assertEqual(facts, "2.0 qmark True")


if __name__ == "__main__":
    unittest.main()
