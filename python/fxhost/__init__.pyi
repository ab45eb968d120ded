# Type hints of the fxhost module.
import os
from typing import Any, Callable, NamedTuple, Optional, Sequence, Tuple, Union, overload

import numpy as np
import numpy.typing as npt

_Colour = Union[str, Tuple[int, int, int], Sequence[int]]
_Rect = Union[Tuple[int, int, int, int], Sequence[int]]
_Radius = Union[float, Tuple[float, float]]
_Centre = Tuple[float, float]
_Size = Union[Tuple[int, int], str]
_Filter = str  # "nearest", "linear", "cubic" or "lanczos"
_Effect = Union[str, os.PathLike[str]]
_Path = Union[str, os.PathLike[str]]
_Progress = Callable[[float], Optional[bool]]

class EffectError(RuntimeError): ...
class CancelledError(EffectError): ...
class Note(UserWarning): ...

class Effect(NamedTuple):
    name: str
    module: str
    file: str

class BatchResult(NamedTuple):
    summary: str
    status: int
    failed: dict[str, str]

def plugins() -> list[Effect]: ...
def program() -> str: ...
@overload
def apply(
    image: npt.ArrayLike,
    effect: _Effect = ...,
    *,
    rect: Optional[_Rect] = ...,
    centre: Optional[_Centre] = ...,
    radius: Optional[_Radius] = ...,
    background: Optional[_Colour] = ...,
    crop: bool = ...,
    size: Optional[_Size] = ...,
    filter: Optional[_Filter] = ...,
    start: float = ...,
    anticlockwise: bool = ...,
    rim_first: bool = ...,
    inner: int = ...,
    palette: None = ...,
    mode: Optional[str] = ...,
    progress: Optional[_Progress] = ...,
) -> np.ndarray: ...
@overload
def apply(
    image: npt.ArrayLike,
    effect: _Effect = ...,
    *,
    rect: Optional[_Rect] = ...,
    centre: Optional[_Centre] = ...,
    radius: Optional[_Radius] = ...,
    background: Optional[_Colour] = ...,
    crop: bool = ...,
    size: None = ...,
    filter: None = ...,
    start: float = ...,
    anticlockwise: bool = ...,
    rim_first: bool = ...,
    inner: int = ...,
    palette: npt.ArrayLike,
    mode: None = ...,
    progress: Optional[_Progress] = ...,
) -> Tuple[np.ndarray, np.ndarray]: ...
@overload
def apply(
    image: npt.ArrayLike,
    effect: _Effect = ...,
    *,
    rect: Optional[_Rect] = ...,
    centre: Optional[_Centre] = ...,
    radius: Optional[_Radius] = ...,
    background: Optional[_Colour] = ...,
    crop: bool = ...,
    size: _Size,
    filter: Optional[_Filter] = ...,
    start: float = ...,
    anticlockwise: bool = ...,
    rim_first: bool = ...,
    inner: int = ...,
    palette: npt.ArrayLike,
    mode: None = ...,
    progress: Optional[_Progress] = ...,
) -> np.ndarray: ...
def apply_file(
    src: _Path,
    dst: _Path,
    effect: _Effect = ...,
    *,
    rect: Optional[_Rect] = ...,
    centre: Optional[_Centre] = ...,
    radius: Optional[_Radius] = ...,
    background: Optional[_Colour] = ...,
    crop: bool = ...,
    size: Optional[_Size] = ...,
    filter: Optional[_Filter] = ...,
    start: float = ...,
    anticlockwise: bool = ...,
    rim_first: bool = ...,
    inner: int = ...,
    no_orient: bool = ...,
) -> str: ...
def apply_files(
    paths: Sequence[_Path],
    out_dir: _Path,
    jobs: Optional[int] = ...,
    effect: _Effect = ...,
    *,
    rect: Optional[_Rect] = ...,
    centre: Optional[_Centre] = ...,
    radius: Optional[_Radius] = ...,
    background: Optional[_Colour] = ...,
    crop: bool = ...,
    size: Optional[_Size] = ...,
    filter: Optional[_Filter] = ...,
    start: float = ...,
    anticlockwise: bool = ...,
    rim_first: bool = ...,
    inner: int = ...,
    no_orient: bool = ...,
    format: Optional[str] = ...,
) -> BatchResult: ...
