// SPDX-License-Identifier: MIT
#include "help.h"

namespace fax::cli {

// Holds the help texts for the main usage and for decode, encode and info as constants that need
// no code to build them. Each is a raw string literal, so quotes, backslashes and line breaks
// reach the terminal as typed, and the first `)"` inside a text would end it. Every string_view
// spans a whole literal, so a terminating NUL follows data(); InfoCommand relies on this when it
// hands kInfoHelp.data() to fputs. The texts restate defaults, limits and exit codes that the code
// keeps elsewhere, so a change there has to be made here too. Including help.h gives these const
// objects external linkage.
const std::string_view kMainHelp = R"(Usage: faxcodec COMMAND [OPTIONS] FILE...

Reads and writes raw CCITT fax streams: T.4 one-dimensional (g3-1d),
T.4 two-dimensional (g3-2d) and T.6 (g4).

Commands:
  decode   raw stream, CCITT TIFF or PDF to PBM, PNG, CCITT TIFF or PDF
  encode   a picture (PBM, PGM, PPM, PNG, JPEG, TIFF) to a raw stream, a
           CCITT TIFF or a PDF
  info     what a raw stream, a TIFF or a PDF holds; names pictures
  convert  any input to any output: raw, TIFF, PDF, PBM, PNG, many pages
  help     help on a command (faxcodec help decode)

Options:
  -h, --help     this help (faxcodec COMMAND --help for a command)
  --version      the version

"-" as an input is standard input and as an output standard output; pipes
and FIFOs are read whole before anything else looks at them. An output is
written under a temporary name and renamed into place when complete (a
replaced file keeps its permissions); a device, FIFO or "-" is written when
the output is complete, and a symbolic link is followed, not replaced.

Coding names (any case): g3-1d (also g3, mh: T.4 one-dimensional, Modified
Huffman), g3-2d (mr: T.4 two-dimensional, Modified READ), g4 (mmr: T.6).

Exit status: 0 success, 1 usage error, 2 an input could not be read or an
output could not be written, 3 a stream had a coding error or ended early,
128 + N stopped by signal N (SIGINT, SIGTERM, SIGHUP; temporaries removed).
)";

// Print this text as data, never as a printf format: it holds %d and %03d, which printf would take
// as conversions and look for arguments. The limits in it are plain digits, so they do not follow
// the constants: 32764 is also what info's own width message says. The pixel limit 2147483648 is
// 2^31, one more than an int32_t can hold. For page names, out-%03d.png gives out-007.png for page
// 7 where out-%d.png gives out-7.png. A layout change must keep the option column, since nothing
// wraps or aligns the text when it is shown.
const std::string_view kDecodeHelp = R"(Usage: faxcodec decode [OPTIONS] INPUT -o OUTPUT
       faxcodec decode [OPTIONS] -o FOLDER/ INPUT... | --from-list FILE

Decodes a raw CCITT stream, the CCITT pages of a TIFF or the CCITT images
of a PDF. OUTPUT's extension picks the format: .pbm (P4, 1 = black), .png
(1-bit greyscale with the resolution in pHYs), .tif/.tiff (a CCITT TIFF
holding the coded data unchanged, with the tags that describe it and
CleanFaxData, BadFaxLines and ConsecutiveBadFaxLines from the decode) or
.pdf (one page per fax page, each stream embedded unchanged); --format
names it for "-" (standard output) and other names without one.
Several inputs with one .tif or .pdf OUTPUT make one multi-page document
in input order, and a multi-page TIFF to a .tif keeps every page.
INPUT "-" is standard input. An option that does not apply to the input
(--page on a raw stream; --coding, --width, --height, --lsb, --msb or
--black-is-zero on a TIFF or PDF) is a usage error.

Raw streams:
  --coding g3-1d|g3-2d|g4   the coding (found by trial decodes when left out;
                            also g3, mh, mr, mmr, in any case)
  --width W                 pixels per row, 1 to 32764 (found when left out)
  --height H                rows of the page; without it the whole stream is
                            decoded and the image has the rows found
  --offset N                byte offset of the coded data in the file (0)
  --lsb                     bytes are least significant bit first
  --msb                     bytes are most significant bit first (the default
                            when --coding and --width are given; tried both
                            ways otherwise)
  --black-is-zero           show the code's black as white (TIFF min-is-black)
  --xres DPI, --yres DPI    resolution recorded in the output (204 x 196;
                            one given alone keeps the other's default)
  --coding mh-rle|mh-rlew   MH rows without EOLs, each from a byte (TIFF
                            compression 2) or a 16-bit word (32771)
  --byte-aligned            every row starts on a byte boundary (PDF
                            EncodedByteAlign)
  --no-eol                  Group 3 rows without EOLs (PDF EndOfLine false;
                            found unasked when the coding or width is left
                            out, and T.4 1-D rows without any EOL are read
                            as they are under resync)

Damaged rows (every input):
  --damage stop|resync      at a damaged row end the page, or (Group 3, the
                            default there) replace it and go on from the
                            next EOL; Group 4 always stops
  --bad-rows previous|white what replaces a damaged row (previous)
  --max-bad-rows N          give up after N damaged rows in a row
  --all-blocks              without --height, go on through Group 4 blocks
                            after an EOFB (else the page ends at EOFB or RTC)

TIFF and PDF input (recognised by their headers; coding, size, fill
order, polarity and resolution come from the TIFF directory or from the
image's DecodeParms; each strip or tile is read within its byte count):
  --page N                  decode page N (1 = the first; of a PDF, its
                            N-th CCITT image); with %d in OUTPUT (e.g.
                            out-%d.png or out-%03d.png) every page is
                            written, each under its own number; several
                            pages to one .pbm or .png name need one of the
                            two (a usage error otherwise), a .tif or .pdf
                            holds them all

Many files:
  -o FOLDER/                write each output into FOLDER, named after its
                            input; FOLDER is made when it is missing
  --format pbm|png|tif|pdf  the format of outputs in FOLDER (png), or of an
                            output whose name does not say (such as "-");
                            a multi-page input writes NAME-1, NAME-2, ...
  --from-list FILE          read input names from FILE, one a line ("-" for
                            standard input; blank lines and # comments skipped)
  -j, --jobs N              files decoded side by side, and the pages of a
                            multi-page file (the number of cores)

Other:
  --no-clobber              never replace an existing output (exit 2)
  --max-pixels N            refuse pages of more than N pixels (2147483648)
  -v, --verbose             say what was done, one line a file (on standard
                            error when the output is "-")
  -h, --help                this help

A stream that ends at a row boundary after its last row (EOFB, RTC or the
end of the data) decodes successfully. When the data has a coding error or
ends inside a row, the rows before it are written, the rest of a page of
known height is white, and the exit status is 3. Any damaged row, replaced
or not, gives exit 3 and a message saying how many and where the first is;
-v prints the decode report (rows, damage, the end marker met).
)";

// This text also holds a %d, so it too must not serve as a printf format. Its Group 3 defaults
// mirror EncodeForm: k is 4, so rows 1, 5, 9 and so on are one-dimensional, and rtc is true. The
// threshold is exclusive: at the default of 128, grey 127 turns black and 128 stays white. Scaling
// by --fit-width keeps the shape on paper, not the pixel ratio: 1000 x 1000 square pixels at 1728
// a row and 204 x 196 dpi come to about 1660 rows, since 1728 * 196 / 204 is about 1660.
const std::string_view kEncodeHelp = R"(Usage: faxcodec encode --coding g3-1d|g3-2d|g4 [OPTIONS] INPUT -o OUTPUT
       faxcodec encode [OPTIONS] INPUT... -o OUTPUT.tif|OUTPUT.pdf
       faxcodec encode --coding C [OPTIONS] -o FOLDER/ INPUT... | --from-list FILE

Encodes a picture as a raw CCITT stream, as a CCITT TIFF when OUTPUT ends
in .tif or .tiff (or with --format tif), or as a PDF when it ends in .pdf.
Pictures: PBM, PGM and PPM (binary and plain, 8 or 16 bits), PNG of any
bit depth and colour type, JPEG, and TIFF (1-bit, or grey, RGB or palette
of 8 or 16 bits; every page). Colour is made grey by its luma (Rec. 601)
over white paper, so transparent pixels are white; grey becomes black and
white by error diffusion or a threshold. Pictures are read a row (or a
band of rows) at a time. Several inputs with one .tif or .pdf OUTPUT make
one multi-page document; with %d in OUTPUT (page-%d.g4) every page goes to
its own file, which a raw output of several pages needs. Group 3 rows each
end with an EOL that ends on a byte boundary; a Group 3 page begins with an
EOL and ends with RTC, a Group 4 page ends with EOFB. INPUT "-" is standard
input, OUTPUT "-" standard output.

  --coding g3-1d|g3-2d|g4   the coding (also g3, mh, mr, mmr, in any case);
                            required but for a TIFF or PDF output, which
                            is g4 unless given, and a raw OUTPUT named for
                            its coding (page.g4, page.mr, page.g3-2d)
  --lsb                     write bytes least significant bit first
  --coding mh-rle|mh-rlew   MH rows without EOLs, each from a byte (TIFF
                            compression 2) or a 16-bit word (32771)
  --no-eol                  Group 3 without EOLs (PDF EndOfLine false; not
                            in a TIFF); 2-D rows still lead with their tag bit
  --byte-aligned            every row starts on a byte boundary (PDF
                            EncodedByteAlign; Group 3 EOLs always end on one)
  --k N                     g3-2d: a one-dimensional row every N rows (4)
  --rtc, --no-rtc           end a Group 3 page with RTC (the default with
                            EOLs) or with two EOLs
  --threshold N             grey below N (0 to 255) is black (128)
  --dither floyd-steinberg|none
                            error diffusion of grey (the default for grey and
                            colour pictures) or the plain threshold (the
                            default for 1-bit pictures)
  --fit-width W             scale the picture to W pixels a row (1728 for an
                            A4 fax), keeping its shape on paper at the page's
                            resolution (its pixels are square unless it
                            records a resolution)
  --xres DPI, --yres DPI    resolution of the page: recorded in a TIFF or
                            PDF output and used by --fit-width (the input's, else
                            204 x 196; one given alone keeps the other's)
  -o FOLDER/                many inputs: outputs named after them
  --format raw|tif|pdf      outputs in FOLDER, or an output whose name does
                            not say (such as "-"): raw (.g3/.g4, the
                            default), tif or pdf; a multi-page input writes
                            NAME-1, NAME-2, ... (a PDF holds every page)
  --from-list FILE          input names from FILE, one a line
  -j, --jobs N              files encoded side by side, and the pages of a
                            multi-page file (the number of cores)
  --no-clobber              never replace an existing output (exit 2)
  --max-pixels N            refuse images of more than N pixels (2147483648)
  -v, --verbose             say what was done, one line a file
  -h, --help                this help
)";

// The options named here are the ones in kInfoOptions, and ParseArgs works from that table alone,
// so an option added to one has to be added to the other. The rule that --coding, --width, --lsb
// and --msb do not go with a TIFF is kept by InfoCommand, which turns them down with a usage
// error. An --offset other than 0 sends a TIFF or PDF down the raw stream path instead. The exit
// codes given are those of a single input; with several, InfoCommand combines them through Worse.
const std::string_view kInfoHelp = R"(Usage: faxcodec info [OPTIONS] INPUT...

For a TIFF: the CCITT parameters of every page, and whether it decodes.
For a PDF: every CCITT-coded image, with its page, object and DecodeParms
(K, Columns, Rows, BlackIs1, EncodedByteAlign, EndOfLine, EndOfBlock), and
whether it decodes.
A PBM, PGM, PPM, PNG, JPEG or GIF picture is named by its signature, not
probed (exit 2). INPUT "-" is standard input.
For a raw stream: the coding, fill order and width that decode it without
error, found by trial decodes of its first rows, and the rows it holds.
Group 3 rows end in EOLs, which tell the width. A Group 4 stream does not
record its width: the standard fax widths 1728, 2048, 2432, 3456 and 4864
are tried first, then the widths the first rows' changes imply, and a width
is confirmed when its rows, coded again, give the stream's own bits. Says
so plainly when it cannot tell, or when the width is only a guess.

  --coding C, --width W, --lsb, --msb, --offset N
                            what is already known about a raw stream (not
                            for a TIFF, whose directory says it; --offset
                            reads a TIFF as a raw stream)
  --coding mh-rle|mh-rlew, --byte-aligned, --no-eol
                            a raw stream's form, given with --coding and
                            --width (with none of them the probe finds
                            rows without EOLs, aligned rows and MH-RLE)
  --damage, --bad-rows, --max-bad-rows, --all-blocks
                            as for decode
  --json                    one JSON object a line per input: the coding,
                            width and the decode report (rows, damaged rows,
                            the first with its byte, bit and kind, the end
                            marker, bytes after it)
  -h, --help                this help

The rows are read as decode reads them: Group 3 resynced after damage, every
damaged row counted (exit 3 when there is one), the page ended at RTC or EOFB.
)";

}  // namespace fax::cli
