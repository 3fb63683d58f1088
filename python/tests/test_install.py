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
        # With a C compiler the accelerator is built and used; with none (CC=false) the
        # install still succeeds and the driver decodes in Python.
        for name, compiler, accelerated in (("with a compiler", None, True),
                                            ("without one", "false", False)):
            with self.subTest(name):
                self.install_and_import(compiler, accelerated)

    def install_and_import(self, compiler: str | None, accelerated: bool) -> None:
        with tempfile.TemporaryDirectory(prefix="dbferry-install-") as folder:
            # A copy, because building writes build/ and *.egg-info/ into the source folder.
            source = Path(folder, "python")
            shutil.copytree(PACKAGE, source, ignore=shutil.ignore_patterns(
                "tests", "build", "*.egg-info", "__pycache__", "*.so"))
            target = Path(folder, "site")
            env = {k: v for k, v in os.environ.items() if not k.startswith("PIP_")}
            env.pop("PYTHONPATH", None)
            if compiler is not None:
                env["CC"] = compiler
            installed = subprocess.run(
                [sys.executable, "-m", "pip", "install", "--no-build-isolation", "--no-index",
                 "--no-cache-dir", "--disable-pip-version-check", "--target", str(target),
                 str(source)],
                capture_output=True, text=True, env=env, timeout=300, check=False)
            self.assertEqual(installed.returncode, 0, installed.stdout + installed.stderr)

            imported = subprocess.run(
                [sys.executable, "-c",
                 "import dbferry, dbferry.wire, dbferry.values, importlib.resources as r; "
                 "print(dbferry.__file__); "
                 "print(dbferry.apilevel, dbferry.paramstyle, "
                 "r.files('dbferry').joinpath('py.typed').is_file(), "
                 "dbferry.wire.decode_rows is not dbferry.values.decode_rows); "
                 "from importlib.metadata import entry_points; "
                 "print([e.value for e in entry_points(group='sqlalchemy.dialects') "
                 "if e.name == 'dbferry'])"],
                capture_output=True, text=True, cwd=folder, timeout=60, check=False,
                env=dict(env, PYTHONPATH=str(target)))
            self.assertEqual(imported.returncode, 0, imported.stderr)
            where, facts, dialects = imported.stdout.splitlines()
            self.assertTrue(Path(where).is_relative_to(target), where)
            self.assertEqual(facts, f"2.0 qmark True {accelerated}")
            # sqlalchemy.create_engine("dbferry://...") finds the dialect by this entry point.
            self.assertEqual(dialects, "['dbferry.sqlalchemy:DbferryDialect']")


if __name__ == "__main__":
    unittest.main()
