# SPDX-License-Identifier: MIT
"""Converting many fax files, on local processes or a Dask cluster.

    from faxcodec.batch import convert
    results = convert(paths, "out/", fmt="png")                       # local processes
    from dask.distributed import Client
    results = convert(paths, "out/", client=Client("tcp://scheduler:8786"), coding="g4", width=1728)

One task per input file (its pages are decoded in that task): the work
splits by file, and every output is written by the worker that made it,
so out_dir must be a folder every worker can write (a shared file system on
a real cluster). Raw streams take the decode() keywords (coding=, width=,
...); without them each stream is probed. TIFFs need none.
"""

import os

__all__ = ["convert", "convert_one"]

_FORMATS = ("png", "pbm", "tif")


def _is_tiff(head):
    return head[:4] in (b"II*\x00", b"MM\x00*")


def _write_pbm(path, pixels):
    import numpy as np

    h, w = pixels.shape
    with open(path, "wb") as f:
        f.write(b"P4\n%d %d\n" % (w, h))
        f.write(np.packbits(pixels, axis=1).tobytes())


def _write_atomically(path, write):
    # A temporary of its own beside the output (two writers of one name
    # never share one), renamed over it only once written and removed when
    # the writer fails. The writer creates it: it gets a new file's mode.
    import uuid

    folder, name = os.path.split(path)
    tmp = os.path.join(folder, f".{name}.{os.getpid()}.{uuid.uuid4().hex}.part")
    try:
        write(tmp)
        os.replace(tmp, path)
    except BaseException:
        try:
            os.unlink(tmp)
        except FileNotFoundError:
            pass
        raise


def _output_path(path, out_dir, fmt):
    stem = os.path.splitext(os.path.basename(str(path)))[0]
    return os.path.join(str(out_dir), f"{stem}.{fmt}")


def _refuse_clashes(inputs, out_dir, fmt):
    """Raises ValueError, before anything is written, when two inputs would
    write the same output (d1/a.g4 and d2/a.g4 both make a.FMT)."""
    seen = {}
    clashes = []
    for path in inputs:
        out = os.path.normcase(os.path.abspath(_output_path(path, out_dir, fmt)))
        if out in seen:
            clashes.append(f"{seen[out]} and {path} both make {_output_path(path, out_dir, fmt)}")
        else:
            seen[out] = path
    if clashes:
        raise ValueError("outputs clash: " + "; ".join(clashes))


def convert_one(path, out_dir, fmt="png", **decode_options):
    """Converts one file; returns a dict (input, output, pages, rows, error)."""
    import faxcodec

    result = {"input": str(path), "output": None, "pages": 0, "rows": 0, "error": None}
    try:
        with open(path, "rb") as f:
            data = f.read()
        if _is_tiff(data):
            pages = faxcodec.read_tiff(path)
        else:
            options = dict(decode_options)
            if "coding" not in options or "width" not in options:
                found = faxcodec.probe(data)
                options.setdefault("coding", found["coding"])
                options.setdefault("width", found["width"])
                options.setdefault("lsb", found["lsb"])
                # The row layout found: Group 3 rows without EOLs, aligned rows.
                if found["coding"] in ("g3-1d", "g3-2d"):
                    options.setdefault("eol", found["eol"])
                    options.setdefault("byte_aligned", found["byte_aligned"] and not found["eol"])
            pages = [faxcodec.decode(data, **options)]
        out = _output_path(path, out_dir, fmt)
        if fmt == "tif":
            _write_atomically(out, lambda p: faxcodec.write_tiff(p, pages))
        elif len(pages) != 1:
            raise ValueError(f"{len(pages)} pages: only fmt='tif' holds more than one")
        elif fmt == "png":
            _write_atomically(out, lambda p: pages[0].to_pil().save(p, format="PNG"))
        else:
            _write_atomically(out, lambda p: _write_pbm(p, pages[0].pixels))
        result.update(output=out, pages=len(pages), rows=sum(pg.report.get("rows", 0) for pg in pages))
        errors = [pg.report["error"] for pg in pages if pg.report.get("error")]
        if errors:
            result["error"] = errors[0]
    except (OSError, ValueError) as e:
        result["error"] = str(e)
    return result


def convert(inputs, out_dir, fmt="png", client=None, **decode_options):
    """Converts every input file to one output named after it in out_dir.

    fmt: "png", "pbm" or "tif". Inputs whose outputs would share a name
    (the same file name in two folders) raise ValueError before anything is
    written. With a dask.distributed Client the files are
    mapped over its workers; without one, over local processes. Returns one
    result dict per input, in input order.
    """
    if fmt not in _FORMATS:
        raise ValueError(f"fmt must be one of {', '.join(_FORMATS)}")
    inputs = [str(p) for p in inputs]
    _refuse_clashes(inputs, out_dir, fmt)
    os.makedirs(out_dir, exist_ok=True)
    if client is not None:
        n = len(inputs)
        futures = client.map(convert_one, inputs, [str(out_dir)] * n, [fmt] * n, pure=False, **decode_options)
        return client.gather(futures)
    from concurrent.futures import ProcessPoolExecutor
    from functools import partial

    work = partial(convert_one, out_dir=str(out_dir), fmt=fmt, **decode_options)
    with ProcessPoolExecutor() as pool:
        return list(pool.map(work, inputs, chunksize=max(1, len(inputs) // (4 * (os.cpu_count() or 1)))))
