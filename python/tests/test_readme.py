"""The README's example runs as shown, on the virtual amplifier."""

import os
import re
import subprocess
import sys

from conftest import REPOSITORY

README = REPOSITORY / "python" / "README.md"


def example() -> str:
    text = README.read_text()
    section = text[text.index("## Example"):]
    return re.search(r"```python\n(.*?)```", section, re.S).group(1)


def test_the_example_is_ten_lines():
    assert len(example().strip().splitlines()) == 10


def test_the_example_runs(tmp_path):
    environment = dict(os.environ, MPLBACKEND="Agg",
                       TERVOLA_VIRTUAL="timescale=0.01;clock=virtual", MPLCONFIGDIR=str(
                           tmp_path))
    result = subprocess.run([sys.executable, "-c", example()],
                            env=environment, capture_output=True, text=True,
                            timeout=120)
    assert result.returncode == 0, result.stderr
    printed = [line for line in result.stdout.splitlines()
               if line.startswith("{")]
    ohms = eval(printed[0])
    assert sorted(ohms) == [1, 2, 3, 4]
