# SPDX-License-Identifier: MIT
import os
from typing import Any, Iterable, Literal, Optional, Union

Format = Literal["png", "pbm", "tif"]
Result = dict[str, Any]  # input, output (a path, or the NAME-1..N paths), pages, rows, error

def convert_one(path: Union[str, os.PathLike], out_dir: Union[str, os.PathLike], fmt: Format = ...,
                **decode_options: Any) -> Result: ...
def convert(inputs: Iterable[Union[str, os.PathLike]], out_dir: Union[str, os.PathLike], fmt: Format = ...,
            client: Optional[Any] = ..., **decode_options: Any) -> list[Result]: ...
