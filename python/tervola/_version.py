"""The package's version, which is the project's: the one the CMake
project() call of the source tree sets. A package made from the sources
(pip install, or the build tree's staged copy) carries it in
``_project_version``, written when it was made; the sources themselves read
it from the project's CMakeLists.txt."""

from __future__ import annotations

import re
from pathlib import Path

PROJECT_FILE = Path(__file__).resolve().parents[2] / "CMakeLists.txt"


def project_version(project_file: Path = PROJECT_FILE) -> str:
    """The version in the project() call of `project_file`."""
    match = re.search(r"project\(\s*tervola\s+VERSION\s+([0-9][0-9.]*)",
                      project_file.read_text(encoding="utf-8"))
    if match is None:
        raise ValueError(f"{project_file} sets no version of tervola")
    return match.group(1)


try:
    from ._project_version import VERSION as __version__
except ImportError:  # the sources
    __version__ = project_version()
