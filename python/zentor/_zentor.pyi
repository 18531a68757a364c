"""Type stubs of the extension zentor._zentor."""

from typing import NamedTuple, Optional, SupportsIndex, Tuple, Union

import numpy as np
import numpy.typing as npt

__version__: str
FRAME_SHAPE: Tuple[int, int]

# A number where one is taken: Python's int and float, numpy's integer
# scalars and its float16, float32 and float64 scalars (bool is refused at
# run time).
_Real = Union[float, int, np.integer, np.float16, np.float32, np.float64]
# A float32 array, or a number taken as float32.
_Float32Operand = Union[npt.NDArray[np.float32], _Real]

class FrameResult(NamedTuple):
    """Result of frame_step, each array of the input's shape."""

    grey: npt.NDArray[np.uint8]
    ad: npt.NDArray[np.uint16]
    scaled: npt.NDArray[np.float32]

class SignalResult(NamedTuple):
    """Result of signal_convert, each array of the broadcast shape."""

    count: npt.NDArray[np.float32]  # type: ignore[assignment]  # the field hides tuple.count
    volts: npt.NDArray[np.float32]
    eta: npt.NDArray[np.float32]

def frame_step(
    volts: npt.NDArray[np.float32],
    brightness: SupportsIndex = 100,
    contrast: SupportsIndex = 100,
    *,
    out: Optional[
        Tuple[npt.NDArray[np.uint8], npt.NDArray[np.uint16], npt.NDArray[np.float32]]
    ] = None,
    threads: Optional[SupportsIndex] = None,
) -> FrameResult:
    """The camera's frame step on a frame (256, 320) or a stack (T, 256, 320) of float32 volts."""

def grey_frames(
    volts: npt.NDArray[np.float32],
    brightness: SupportsIndex = 100,
    contrast: SupportsIndex = 100,
    *,
    out: Optional[npt.NDArray[np.uint8]] = None,
    threads: Optional[SupportsIndex] = None,
) -> npt.NDArray[np.uint8]:
    """The grey frames of the frame step alone (frame_step(...).grey), with per-thread scratch."""

def map_voltage_to_ad(
    volts: npt.NDArray[np.float32],
    full_scale: _Real,
    factor: _Real = 65536.0,
    *,
    out: Optional[npt.NDArray[np.uint16]] = None,
) -> npt.NDArray[np.uint16]:
    """Voltages to 16-bit AD codes; factor 65536.0 (libPalvex) or 16383.0 (the model's copy)."""

def map_to_grey8(
    codes: npt.NDArray[np.uint16],
    brightness: SupportsIndex = 100,
    contrast: SupportsIndex = 100,
    *,
    out: Optional[npt.NDArray[np.uint8]] = None,
) -> npt.NDArray[np.uint8]:
    """16-bit codes to 8-bit grey, stretched between the 5 % points of their histogram."""

def signal_convert(
    power: _Float32Operand,
    tint: _Float32Operand,
    *,
    out: Optional[
        Tuple[npt.NDArray[np.float32], npt.NDArray[np.float32], npt.NDArray[np.float32]]
    ] = None,
    threads: Optional[SupportsIndex] = None,
) -> SignalResult:
    """The detector signal model, broadcasting power against tint."""

def processor_level() -> str:
    """The processor level the routines run on: scalar, sse41, avx2, avx512 or neon."""
