"""Argument checks: every one raises InvalidArgument before anything is sent."""

from __future__ import annotations

import math
import operator
from collections.abc import Iterable, Mapping

from .errors import InvalidArgument

CHANNELS = 16
GROUP_NAMES = "ABCD"


def integer(name: str, value, low: int, high: int) -> int:
    try:
        if isinstance(value, bool):  # True is no number of anything
            raise TypeError
        number = operator.index(value)
    except TypeError:
        raise InvalidArgument(
            f"{name} must be a whole number from {low} to {high}, not"
            f" {value!r}") from None
    if not low <= number <= high:
        raise InvalidArgument(
            f"{name} must be from {low} to {high}, not {number}")
    return number


def flag(name: str, value) -> bool:
    if isinstance(value, bool) or value in (0, 1):
        return bool(value)
    raise InvalidArgument(f"{name} must be True or False, not {value!r}")


def positive_seconds(name: str, value) -> float:
    try:
        seconds = float(value)
    except (TypeError, ValueError):
        raise InvalidArgument(f"{name} must be a number of seconds, not"
                              f" {value!r}") from None
    if not math.isfinite(seconds) or seconds <= 0:
        raise InvalidArgument(f"{name} must be above 0, not {value!r}")
    return seconds


def number(name: str, value) -> float:
    """A finite number, not a truth value."""
    if isinstance(value, bool):
        raise InvalidArgument(f"{name} must be a number, not {value!r}")
    try:
        result = float(value)
    except (TypeError, ValueError):
        raise InvalidArgument(f"{name} must be a number, not {value!r}"
                              ) from None
    if not math.isfinite(result) or result < 0:
        raise InvalidArgument(f"{name} must be 0 or above, not {value!r}")
    return result


def channel(value, name: str = "channel") -> int:
    return integer(name, value, 1, CHANNELS)


def channel_list(values, name: str = "channels") -> tuple[int, ...]:
    """One channel or several distinct channels, 1 to 16; "all" for every
    channel."""
    if isinstance(values, str) and values == "all":
        return tuple(range(1, CHANNELS + 1))
    if not isinstance(values, Iterable) or isinstance(values, (str, bytes)):
        values = (values,)
    chosen = tuple(channel(value, f"each of {name}") for value in values)
    if not chosen:
        raise InvalidArgument(f"{name} must name at least one channel")
    if len(set(chosen)) != len(chosen):
        raise InvalidArgument(f"{name} names a channel twice: {chosen}")
    return chosen


def channel_table(table, name: str) -> list[int]:
    """A per-channel table: a mapping {channel: value} (others 0) or a
    sequence of 16 values; each value 0 to 16."""
    entries = [0] * CHANNELS
    if isinstance(table, Mapping):
        for key, value in table.items():
            entries[channel(key, f"a channel of {name}") - 1] = integer(
                f"the {name} entry of channel {key}", value, 0, CHANNELS)
        return entries
    if isinstance(table, (str, bytes)) or not isinstance(table, Iterable):
        raise InvalidArgument(f"{name} must be a mapping or 16 values")
    values = list(table)
    if len(values) != CHANNELS:
        raise InvalidArgument(
            f"{name} must have {CHANNELS} entries, not {len(values)}")
    return [integer(f"{name} entry {k + 1}", value, 0, CHANNELS)
            for k, value in enumerate(values)]


def groups(value, name: str) -> list[bool]:
    """Electrode groups as letters ("AC", ["A", "c"]) or four booleans."""
    if isinstance(value, str):
        value = list(value)
    if isinstance(value, (bytes, Mapping)) or not isinstance(value, Iterable):
        raise InvalidArgument(
            f"{name} must be group letters A to D or four booleans")
    items = list(value)
    if all(isinstance(item, str) for item in items) and items:
        letters = [item.upper() for item in items]
        unknown = [item for item in letters if item not in GROUP_NAMES]
        if unknown:
            raise InvalidArgument(f"{name}: no electrode group {unknown[0]!r};"
                                  " the groups are A, B, C and D")
        return [letter in letters for letter in GROUP_NAMES]
    if len(items) != len(GROUP_NAMES):
        raise InvalidArgument(
            f"{name} must be group letters A to D or four booleans")
    return [flag(f"{name} group {GROUP_NAMES[k]}", item)
            for k, item in enumerate(items)]


def finite_floats(name: str, values, count: int) -> list[float]:
    try:
        numbers = [float(value) for value in values]
    except (TypeError, ValueError):
        raise InvalidArgument(f"{name} must be {count} numbers") from None
    if len(numbers) != count or not all(map(math.isfinite, numbers)):
        raise InvalidArgument(f"{name} must be {count} finite numbers")
    return numbers
