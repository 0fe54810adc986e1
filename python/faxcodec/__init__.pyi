# SPDX-License-Identifier: MIT
import os
from typing import IO, Any, Iterable, Literal, Optional, Sequence, Tuple, Union

import numpy as np
import numpy.typing as npt

__version__: str
version: str
DEFAULT_DPI: Tuple[float, float]

Coding = str  # "g3-1d", "g3-2d", "g4", "mh-rle", "mh-rlew" (any case; also g3, mh, mr, mmr)
Damage = Literal["stop", "resync", "auto"]
BadRows = Literal["previous", "white"]
Source = Union[str, os.PathLike, bytes, bytearray, memoryview, IO[bytes]]
Data = Union[bytes, bytearray, memoryview, npt.NDArray[Any]]
Report = dict[str, Any]

class DamagedPage(UserWarning):
    page: Optional[Page]
    source: Optional[str]
    def __init__(self, message: str, page: Optional[Page] = ..., source: Optional[str] = ...) -> None: ...

class Page:
    pixels: npt.NDArray[Any]
    report: Report
    packed: bool
    dpi: Optional[Tuple[float, float]]
    number: int
    def __init__(self, pixels: npt.NDArray[Any], report: Optional[Report] = ..., *, packed: bool = ...,
                 width: Optional[int] = ..., dpi: Optional[Tuple[float, float]] = ..., number: int = ...) -> None: ...
    @property
    def width(self) -> int: ...
    @property
    def height(self) -> int: ...
    def unpacked(self) -> npt.NDArray[np.bool_]: ...
    def to_pil(self) -> Any: ...

def coding_name(name: Coding) -> str: ...
def decode(data: Data, *, coding: Optional[Coding] = ..., width: Optional[int] = ..., height: Optional[int] = ...,
           lsb: Optional[bool] = ..., byte_aligned: Optional[bool] = ..., eol: Optional[bool] = ..., black_is_1: bool = ...,
           damage: Damage = ..., bad_rows: BadRows = ..., max_bad_rows: int = ..., packed: bool = ...) -> Page: ...
def encode(pixels: Any, *, coding: Coding = ..., k: int = ..., lsb: bool = ..., byte_aligned: bool = ...,
           eol: bool = ..., rtc: bool = ...) -> bytes: ...
def probe(data: Data, *, coding: Optional[Coding] = ..., width: Optional[int] = ...,
          lsb: Optional[bool] = ...) -> dict[str, Any]: ...
def read(source: Source, *, damage: Damage = ..., bad_rows: BadRows = ..., max_bad_rows: int = ...,
         pages: Union[None, int, Iterable[int]] = ..., coding: Optional[Coding] = ..., width: Optional[int] = ...,
         lsb: Optional[bool] = ..., packed: bool = ...) -> list[Page]: ...
def read_tiff(source: Source, *, damage: Damage = ..., bad_rows: BadRows = ..., max_bad_rows: int = ...,
              pages: Union[None, int, Iterable[int]] = ...) -> list[Page]: ...
def write_tiff(path: Union[str, os.PathLike], pages: Union[Any, Sequence[Any]], coding: Coding = ..., *,
               xres: Optional[float] = ..., yres: Optional[float] = ...) -> None: ...
