# Type hints of fxhost.dask.
import os
from typing import Any, Optional, Sequence, Tuple, Union

from fxhost import BatchResult

_Path = Union[str, os.PathLike[str]]

def apply_files(
    paths: Sequence[_Path],
    out_dir: _Path,
    client: Any = ...,
    effect: Union[str, os.PathLike[str]] = ...,
    *,
    rect: Optional[Sequence[int]] = ...,
    centre: Optional[Tuple[int, int]] = ...,
    radius: Optional[Union[int, Tuple[int, int]]] = ...,
    background: Optional[Union[str, Sequence[int]]] = ...,
    crop: bool = ...,
    no_orient: bool = ...,
    format: Optional[str] = ...,
    retries: int = ...,
    **options: Any,
) -> BatchResult: ...
def apply_array(stack: Any, effect: Union[str, os.PathLike[str]] = ..., **options: Any) -> Any: ...
