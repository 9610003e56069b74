"""Builds the package with the project's version (see tervola/_version.py),
which it writes into the package as tervola/_project_version.py."""

import runpy
from pathlib import Path

from setuptools import setup
from setuptools.command.build_py import build_py

HERE = Path(__file__).resolve().parent
VERSION = runpy.run_path(str(HERE / "tervola" / "_version.py"))["__version__"]


class BuildWithVersion(build_py):
    def run(self):
        super().run()
        target = Path(self.build_lib) / "tervola" / "_project_version.py"
        target.write_text(f'VERSION = "{VERSION}"\n', encoding="utf-8")


setup(version=VERSION, cmdclass={"build_py": BuildWithVersion})
