# The C accelerator of the driver, built when a C compiler and the Python headers (Debian:
# python3-dev) are there; without them the package installs without it and uses the same
# decoding in Python (optional=True turns a failed build into a warning).
from setuptools import Extension, setup

setup(ext_modules=[Extension("dbferry._speedups", ["src/dbferry/_speedups.c"], optional=True)])
