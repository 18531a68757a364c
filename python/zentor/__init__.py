"""Zentor: the simulated infrared camera on numpy arrays.

The camera's frame step and its three signal conversions, bit for bit what the
model plug-in ``libZentor``, the conversion library ``libPalvex`` and the FMU
``ZentorCamera`` give (the same compiled routines):

- :func:`frame_step`: voltages (256, 320) or (T, 256, 320) float32 to grey
  (uint8), AD codes (uint16) and scaled samples (float32);
- :func:`grey_frames`: the grey frames alone, with per-thread scratch for the
  rest (1 byte of results per sample);
- :func:`map_voltage_to_ad`: voltages to 16-bit AD codes (``MapVotageToAD``);
- :func:`map_to_grey8`: 16-bit codes to 8-bit grey (``Map16BitToGrey8``);
- :func:`signal_convert`: the detector signal model (``SignalConvert``);
- :func:`processor_level`: the processor level the routines run on.

Results are new arrays, or the caller's own given as ``out=`` (numpy's
convention); inputs of another dtype are refused, never converted. The GIL is
released while the routines compute, the frames of a stack are spread over
``threads=`` threads (by default, and at most, the CPUs the process may run
on), a long
call stops at Ctrl-C, and the caller's floating-point environment is left as
found.
"""

from ._zentor import (
    FRAME_SHAPE,
    FrameResult,
    SignalResult,
    __version__,
    frame_step,
    grey_frames,
    processor_level,
    map_to_grey8,
    map_voltage_to_ad,
    signal_convert,
)

__all__ = [
    "FRAME_SHAPE",
    "FrameResult",
    "SignalResult",
    "__version__",
    "frame_step",
    "grey_frames",
    "processor_level",
    "map_to_grey8",
    "map_voltage_to_ad",
    "signal_convert",
]
