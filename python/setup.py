"""Builds the package with the project's version (see tervola/_version.py)
and the numbers of the library's header (tervola/_header.py), which it
writes into the package as tervola/_project_version.py and
tervola/_header_values.py."""

import runpy
from pathlib import Path

from setuptools import setup
from setuptools.command.build_py import build_py

HERE = Path(__file__).resolve().parent
VERSION = runpy.run_path(str(HERE / "tervola" / "_version.py"))["__version__"]
HEADER = runpy.run_path(str(HERE / "tervola" / "_header.py"),
                        run_name="tervola._header")


class BuildWithVersion(build_py):
    def run(self):
        super().run()
        target = Path(self.build_lib) / "tervola" / "_project_version.py"
        target.write_text(f'VERSION = "{VERSION}"\n', encoding="utf-8")
        values = Path(self.build_lib) / "tervola" / "_header_values.py"
        values.write_text(f"VALUES = {HEADER['VALUES']!r}\n",
                          encoding="utf-8")


setup(version=VERSION, cmdclass={"build_py": BuildWithVersion})
