"""The one exception type of the package."""

from __future__ import annotations


class TervolaError(Exception):
    """A failure of the amplifier, the library or a call to it.

    ``code`` and ``library_message`` are the library's own reason
    (``OM_GetLastError``) when the failing call recorded one, else None;
    ``function`` names the export that failed, where one did;
    ``system_error`` is the system's error code of a failed read, where
    there is one.
    """

    def __init__(self, message: str, *, function: str | None = None,
                 code: int | None = None, library_message: str | None = None,
                 system_error: int | None = None):
        super().__init__(message)
        self.function = function
        self.code = code
        self.library_message = library_message
        self.system_error = system_error


class InvalidArgument(TervolaError, ValueError):
    """An argument refused before anything was sent to the amplifier."""
