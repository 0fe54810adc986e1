# SPDX-License-Identifier: MIT
"""python -m faxcodec decode|encode|info: the command-line tool's everyday
commands over the Python API, with its exit codes: 0 done, 1 a usage
error, 2 an input that cannot be read or an output that cannot be written,
3 a damaged stream (its pages are still written)."""

import argparse
import json
import os
import sys
import warnings

import faxcodec
from faxcodec.batch import _write_atomically, _write_page

EXIT_OK, EXIT_USAGE, EXIT_IO, EXIT_DAMAGE = 0, 1, 2, 3
_PAGE_FORMATS = {".png": "png", ".pbm": "pbm", ".tif": "tif", ".tiff": "tif"}


class _Usage(Exception):
    pass


class _Parser(argparse.ArgumentParser):
    # argparse exits 2 on a bad command line; here 2 means an I/O error.
    def error(self, message):
        self.print_usage(sys.stderr)
        self.exit(EXIT_USAGE, f"{self.prog}: {message}\n")


def _damaged(page):
    return bool(page.report.get("error") or page.report.get("damaged_rows"))


def _read_options(args):
    options = {"damage": args.damage, "bad_rows": args.bad_rows, "max_bad_rows": args.max_bad_rows}
    for key in ("coding", "width", "lsb"):
        if getattr(args, key, None) is not None:
            options[key] = getattr(args, key)
    return options


def _read(path, args):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", faxcodec.DamagedPage)  # told once, below, with exit 3
        source = sys.stdin.buffer if path == "-" else path
        return faxcodec.read(source, **_read_options(args))


def _page_names(output, count):
    """One name per page: OUTPUT itself for one page, else OUTPUT with %d
    (as the CLI takes it) filled in with each page number."""
    if "%" in output:
        return [output % n for n in range(1, count + 1)]
    if count == 1:
        return [output]
    raise _Usage(f"{count} pages to one picture: put %d in the output name (page-%d.png)")


def _decode_to_folder(args):
    """Each input to FOLDER/NAME.FMT (NAME-1..N for the pages of a
    multi-page input), through the batch: clashing names are refused
    before anything is written."""
    from faxcodec.batch import convert

    try:
        results = convert(args.inputs, args.output, fmt=args.format or "png", **_read_options(args))
    except ValueError as e:  # clashing outputs
        raise _Usage(str(e)) from None
    code = EXIT_OK
    for r in results:
        if r["error"]:
            print(f"faxcodec decode: {r['input']}: {r['error']}", file=sys.stderr)
            code = _worse(code, EXIT_IO if r["output"] is None else EXIT_DAMAGE)
    return code


def _decode(args):
    if args.output.endswith("/") or os.path.isdir(args.output):
        return _decode_to_folder(args)
    ext = os.path.splitext(args.output)[1].lower()
    fmt = args.format or _PAGE_FORMATS.get(ext)
    if fmt is None:
        raise _Usage(f"cannot tell the output format of {args.output!r}: name it .png, .pbm or .tif, or give --format")
    sourced = [(path, page) for path in args.inputs for page in _read(path, args)]
    pages = [page for _, page in sourced]
    if fmt == "tif":
        _write_atomically(args.output, lambda p: faxcodec.write_tiff(p, pages))
    else:
        for name, page in zip(_page_names(args.output, len(pages)), pages):
            _write_atomically(name, lambda p, page=page: _write_page(p, page, fmt))
    return _tell_damage(sourced)


def _tell_damage(sourced):
    """Says on standard error which pages, each (input, page), are damaged;
    EXIT_DAMAGE when one is."""
    damaged = [(path, page) for path, page in sourced if _damaged(page)]
    for path, page in damaged:
        print(f"faxcodec: {path} page {page.number}: {page.report.get('error') or 'damaged rows'} "
              f"({page.report['rows']} rows, {page.report['damaged_rows']} damaged)", file=sys.stderr)
    return EXIT_DAMAGE if damaged else EXIT_OK


def _picture(path):
    from PIL import Image

    with Image.open(path) as im:
        im.load()
        return im.copy()


def _encode(args):
    ext = os.path.splitext(args.output)[1].lower()
    tiff = ext in (".tif", ".tiff")
    coding = args.coding
    if coding is None and not tiff:
        try:  # the output's extension names the coding: .g4, .g3, .mh, .mr, .mmr, ...
            coding = faxcodec.coding_name(ext[1:])
        except ValueError:
            raise _Usage("--coding is needed: the output's name does not say the coding") from None
    images = [_picture(path) for path in args.inputs]  # OSError (exit 2) for a missing or unknown picture
    if tiff:
        faxcodec.write_tiff(args.output, images, coding or "g4", xres=args.xres, yres=args.yres)
        return EXIT_OK
    if len(images) != 1:
        raise _Usage("several pictures to a raw stream: give a .tif output")
    data = faxcodec.encode(images[0], coding=coding, k=args.k, lsb=args.lsb)
    _write_atomically(args.output, lambda p: open(p, "wb").write(data))
    return EXIT_OK


def _info_lines(path, pages, found):
    kind = "raw" if found else "tiff"
    for page in pages:
        record = {"input": path, "kind": kind, "page": page.number, "coding": page.report.get("coding"),
                  "width": page.width, "height": page.height, "dpi": page.dpi, "report": page.report}
        if found:
            record.update(lsb_first=found["lsb"], probe=found["message"])
        yield record


def _info(args):
    worst = EXIT_OK
    for path in args.inputs:
        try:
            data = sys.stdin.buffer.read() if path == "-" else open(path, "rb").read()
            raw = not (faxcodec._is_tiff(data) or faxcodec._is_pdf(data))
            found = faxcodec.probe(data, coding=args.coding, width=args.width, lsb=args.lsb) if raw else None
            pages = _read(data, args if raw else _without_raw_options(args))
        except (OSError, ValueError) as e:
            print(f"faxcodec info: {path}: {e}", file=sys.stderr)
            worst = _worse(worst, EXIT_IO)
            continue
        for record in _info_lines(path, pages, found):
            if args.json:
                print(json.dumps(record))
            else:
                r = record["report"]
                dpi = "no resolution" if record["dpi"] is None else "%g x %g dpi" % record["dpi"]
                print(f"{path}: page {record['page']}, {record['coding']}, {record['width']} x {record['height']}, "
                      f"{dpi}, {r['rows']} rows, {r['damaged_rows']} damaged" +
                      (f" ({r['error']})" if r.get("error") else ""))
        if _tell_damage([(path, page) for page in pages]) == EXIT_DAMAGE:
            worst = _worse(worst, EXIT_DAMAGE)
    return worst


def _worse(a, b):
    """The exit code that says more: an unreadable input over damage."""
    rank = {EXIT_OK: 0, EXIT_DAMAGE: 1, EXIT_IO: 2, EXIT_USAGE: 3}
    return a if rank[a] >= rank[b] else b


def _without_raw_options(args):
    return argparse.Namespace(**{**vars(args), "coding": None, "width": None, "lsb": None})


def _add_read_options(p, raw=True):
    if raw:
        p.add_argument("--coding", help="a raw stream's coding (probed when left out)")
        p.add_argument("--width", type=int, help="a raw stream's width (probed when left out)")
        order = p.add_mutually_exclusive_group()
        order.add_argument("--lsb", dest="lsb", action="store_const", const=True, help="bytes least significant bit first")
        order.add_argument("--msb", dest="lsb", action="store_const", const=False, help="bytes most significant bit first")
    p.add_argument("--damage", choices=("stop", "resync", "auto"), default="auto",
                   help="at a damaged row: end the page, or replace it and go on (auto: resync Group 3)")
    p.add_argument("--bad-rows", choices=("previous", "white"), default="previous")
    p.add_argument("--max-bad-rows", type=int, default=0)


def _parser():
    parser = _Parser(prog="python -m faxcodec", description=__doc__.split("\n\n")[0])
    parser.add_argument("--version", action="version", version=faxcodec.__version__)
    commands = parser.add_subparsers(dest="command", required=True, parser_class=_Parser)
    d = commands.add_parser("decode", help="CCITT TIFF or raw streams to PNG, PBM or TIFF")
    d.add_argument("inputs", nargs="+", metavar="INPUT")
    d.add_argument("-o", "--output", required=True,
                   help="OUTPUT.png|.pbm|.tif (%%d: one file a page), or FOLDER/ for one output an input")
    d.add_argument("--format", choices=("png", "pbm", "tif"))
    _add_read_options(d)
    e = commands.add_parser("encode", help="pictures to a raw CCITT stream or a CCITT TIFF")
    e.add_argument("inputs", nargs="+", metavar="INPUT")
    e.add_argument("-o", "--output", required=True, help="OUTPUT.g4|.g3|.tif ...")
    e.add_argument("--coding", help="g3-1d, g3-2d, g4, ... (else from the output's extension; g4 for a TIFF)")
    e.add_argument("--k", type=int, default=4, help="g3-2d: a 1-D row every K rows")
    e.add_argument("--lsb", action="store_true", help="write bytes least significant bit first")
    e.add_argument("--xres", type=float)
    e.add_argument("--yres", type=float)
    i = commands.add_parser("info", help="what a TIFF or raw stream holds, and whether it decodes")
    i.add_argument("inputs", nargs="+", metavar="INPUT")
    i.add_argument("--json", action="store_true", help="one JSON object a line per page")
    _add_read_options(i)
    return parser


def main(argv=None):
    args = _parser().parse_args(argv)
    run = {"decode": _decode, "encode": _encode, "info": _info}[args.command]
    try:
        if getattr(args, "coding", None) is not None:
            try:
                faxcodec.coding_name(args.coding)
            except ValueError as e:
                raise _Usage(f"--coding: {e}") from None
        return run(args)
    except _Usage as e:
        print(f"faxcodec {args.command}: {e}", file=sys.stderr)
        return EXIT_USAGE
    except (OSError, ValueError) as e:
        print(f"faxcodec {args.command}: {e}", file=sys.stderr)
        return EXIT_IO


if __name__ == "__main__":
    sys.exit(main())
