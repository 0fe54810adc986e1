# SPDX-License-Identifier: MIT
"""Converting many fax files, on local processes or a Dask cluster.

    from faxcodec.batch import convert
    results = convert(paths, "out/", fmt="png")                       # local processes
    from dask.distributed import Client
    results = convert(paths, "out/", client=Client("tcp://scheduler:8786"), coding="g4", width=1728)

One task per input file (its pages are decoded in that task): the work
splits by file, and every output is written by the worker that made it,
so out_dir must be a folder every worker can write (a shared file system on
a real cluster). Inputs are read as faxcodec.read reads them: CCITT TIFFs
(every page) and raw streams, which take the decode() keywords (coding=,
width=, ...) and are probed for what is not given; a TIFF ignores the raw
stream's keywords. A multi-page input to fmt "png" or "pbm" writes
NAME-1, NAME-2, ... as the command-line tool does; fmt "tif" holds every
page in one file. PDFs are reported as errors: the command-line tool reads
them. Local processes are as many as the CPUs this process may run on.
"""

import os

__all__ = ["convert", "convert_one"]

_FORMATS = ("png", "pbm", "tif")


# The keywords read() takes; any other decode() keyword (height=, eol=,
# ...) makes a raw input go through decode() itself.
_READ_KEYWORDS = frozenset(("damage", "bad_rows", "max_bad_rows", "pages", "coding", "width", "lsb"))
# What a TIFF's own directory says.
_RAW_ONLY = frozenset(("coding", "width", "lsb"))


def _usable_cpus():
    """The CPUs this process may run on (its affinity), not all the machine has."""
    try:
        return max(1, len(os.sched_getaffinity(0)))
    except (AttributeError, OSError):
        return os.cpu_count() or 1


def _read_pages(path, options):
    import warnings

    import faxcodec

    with open(path, "rb") as f:
        data = f.read()
    with warnings.catch_warnings():
        # The result says what was damaged.
        warnings.simplefilter("ignore", faxcodec.DamagedPage)
        # Packed rows: the pages are only written, and a bool array is eight
        # times the memory (fresh pages at every call under Dask's workers,
        # which return freed memory to the system at once).
        if faxcodec._is_tiff(data):
            return faxcodec.read(data, packed=True, **{k: v for k, v in options.items() if k not in _RAW_ONLY})
        if set(options) <= _READ_KEYWORDS:
            return faxcodec.read(data, packed=True, **options)
        return [faxcodec.decode(data, **{"packed": True, **options})]


def _write_packed_pbm(path, rows, width):
    """A PBM of packed rows (1 = black, the first pixel in the top bit)."""
    with open(path, "wb") as f:
        f.write(b"P4\n%d %d\n" % (width, rows.shape[0]))
        f.write(memoryview(rows).cast("B") if rows.flags.c_contiguous else rows.tobytes())


def _write_pbm(path, pixels):
    import numpy as np

    _write_packed_pbm(path, np.packbits(pixels, axis=1), pixels.shape[1])


def _write_page(path, page, fmt):
    """One page as a PNG (with its resolution) or a PBM."""
    import faxcodec

    if fmt == "png":
        page.to_pil().save(path, format="PNG", dpi=page.dpi or faxcodec.DEFAULT_DPI)
    elif page.packed:
        _write_packed_pbm(path, page.pixels, page.width)
    else:
        _write_pbm(path, page.pixels)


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


def _output_path(path, out_dir, fmt, page=None):
    """OUT_DIR/NAME.FMT, or NAME-PAGE.FMT for one page of several."""
    stem = os.path.splitext(os.path.basename(str(path)))[0]
    suffix = "" if page is None else f"-{page}"
    return os.path.join(str(out_dir), f"{stem}{suffix}.{fmt}")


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
    """Converts one file; returns a dict (input, output, pages, rows, error):
    output is the path written, or the list of NAME-1..N paths of a
    multi-page input to png or pbm."""
    import faxcodec

    result = {"input": str(path), "output": None, "pages": 0, "rows": 0, "error": None}
    try:
        pages = _read_pages(path, decode_options)
        out = _output_path(path, out_dir, fmt)
        if fmt == "tif":
            _write_atomically(out, lambda p: faxcodec.write_tiff(p, pages))
        else:
            for number, page in enumerate(pages, 1):
                name = out if len(pages) == 1 else _output_path(path, out_dir, fmt, number)
                _write_atomically(name, lambda p, page=page: _write_page(p, page, fmt))
            if len(pages) != 1:
                out = [_output_path(path, out_dir, fmt, n) for n in range(1, len(pages) + 1)]
        result.update(output=out, pages=len(pages), rows=sum(pg.report.get("rows", 0) for pg in pages))
        errors = [pg.report["error"] for pg in pages if pg.report.get("error")]
        if errors:
            result["error"] = errors[0]
    except (OSError, ValueError) as e:
        result["error"] = str(e)
    return result


def _chunks(items, count):
    """`items` in at most `count` consecutive runs of nearly equal length."""
    count = max(1, min(count, len(items)))
    size, extra = divmod(len(items), count)
    out, start = [], 0
    for i in range(count):
        end = start + size + (1 if i < extra else 0)
        out.append(items[start:end])
        start = end
    return out


def _convert_chunk(paths, out_dir, fmt, **decode_options):
    return [convert_one(path, out_dir, fmt, **decode_options) for path in paths]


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
        # A task a chunk of files: a Dask task costs a few milliseconds of
        # scheduling, as much as converting a fax page, so one task a file
        # would spend most of the time scheduling. Four chunks a worker
        # thread keep the workers evenly loaded.
        threads = sum(client.nthreads().values()) or 1
        chunks = _chunks(inputs, 4 * threads)
        futures = client.map(_convert_chunk, chunks, out_dir=str(out_dir), fmt=fmt, pure=False, **decode_options)
        return [result for chunk in client.gather(futures) for result in chunk]
    from concurrent.futures import ProcessPoolExecutor
    from functools import partial

    work = partial(convert_one, out_dir=str(out_dir), fmt=fmt, **decode_options)
    workers = min(_usable_cpus(), max(1, len(inputs)))
    with ProcessPoolExecutor(max_workers=workers) as pool:
        return list(pool.map(work, inputs, chunksize=max(1, len(inputs) // (4 * workers))))
