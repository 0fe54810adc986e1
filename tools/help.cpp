#include "tools/help.h"

namespace fax::cli {

const std::string_view kMainHelp = R"(Usage: faxcodec COMMAND [OPTIONS] FILE...

Reads and writes raw CCITT fax streams: T.4 one-dimensional (g3-1d),
T.4 two-dimensional (g3-2d) and T.6 (g4).

Commands:
  decode   raw stream, CCITT TIFF or PDF to PBM, PNG, CCITT TIFF or PDF
  encode   PBM, PNG or 1-bit TIFF to a raw stream, a CCITT TIFF or a PDF
  info     what a raw stream, a TIFF or a PDF holds
  convert  any input to any output: raw, TIFF, PDF, PBM, PNG, many pages
  help     help on a command (faxcodec help decode)

Options:
  -h, --help     this help (faxcodec COMMAND --help for a command)
  --version      the version

Exit status: 0 success, 1 usage error, 2 an input could not be read or an
output could not be written, 3 a stream had a coding error or ended early.
)";

const std::string_view kDecodeHelp = R"(Usage: faxcodec decode [OPTIONS] INPUT -o OUTPUT
       faxcodec decode [OPTIONS] -o FOLDER/ INPUT... | --from-list FILE

Decodes a raw CCITT stream, the CCITT pages of a TIFF or the CCITT images
of a PDF. OUTPUT's extension picks the format: .pbm (P4, 1 = black), .png
(1-bit greyscale with the resolution in pHYs), .tif/.tiff (a CCITT TIFF
holding the coded data unchanged, with the tags that describe it and
CleanFaxData, BadFaxLines and ConsecutiveBadFaxLines from the decode) or
.pdf (one page per fax page, each stream embedded unchanged).
Several inputs with one .tif or .pdf OUTPUT make one multi-page document
in input order, and a multi-page TIFF to a .tif keeps every page.

Raw streams:
  --coding g3-1d|g3-2d|g4   the coding (found by trial decodes when left out)
  --width W                 pixels per row, 1 to 32764 (found when left out)
  --height H                rows of the page; without it the whole stream is
                            decoded and the image has the rows found
  --offset N                byte offset of the coded data in the file (0)
  --lsb                     bytes are least significant bit first
  --msb                     bytes are most significant bit first (the default
                            when --coding and --width are given; tried both
                            ways otherwise)
  --black-is-zero           show the code's black as white (TIFF min-is-black)
  --xres DPI, --yres DPI    resolution recorded in the output (204 x 196)

TIFF and PDF input (recognised by their headers; coding, size, fill
order, polarity and resolution come from the TIFF directory or from the
image's DecodeParms; each strip or tile is read within its byte count):
  --page N                  decode page N (1 = the first; of a PDF, its
                            N-th CCITT image); with %d in OUTPUT (e.g.
                            out-%d.png or out-%03d.png) every page is
                            written, each under its own number

Many files:
  -o FOLDER/                write each output into FOLDER, named after its
                            input; FOLDER is made when it is missing
  --format pbm|png|tif|pdf  the format of outputs in FOLDER (png); a
                            multi-page input writes NAME-1, NAME-2, ...
  --from-list FILE          read input names from FILE, one a line ("-" for
                            standard input; blank lines and # comments skipped)
  -j, --jobs N              files decoded side by side (the number of cores)

Other:
  --max-pixels N            refuse pages of more than N pixels (2147483648)
  -v, --verbose             say what was done, one line a file
  -h, --help                this help

A stream that ends at a row boundary after its last row (EOFB, RTC or the
end of the data) decodes successfully. When the data has a coding error or
ends inside a row, the rows before it are written, the rest of a page of
known height is white, and the exit status is 3.
)";

const std::string_view kEncodeHelp = R"(Usage: faxcodec encode --coding g3-1d|g3-2d|g4 [OPTIONS] INPUT -o OUTPUT
       faxcodec encode --coding C [OPTIONS] -o FOLDER/ INPUT... | --from-list FILE

Encodes a PBM (P4 or P1), a PNG of any bit depth and colour type (pixels
darker than 50% luminance are black; transparent pixels count as white) or
a 1-bit TIFF (every page) as a raw CCITT stream, as a CCITT TIFF when
OUTPUT ends in .tif or .tiff, or as a PDF when it ends in .pdf. Several
inputs with one .tif or .pdf OUTPUT make one multi-page document; with %d
in OUTPUT (page-%d.g4) every page goes to its own file, which a raw output
of several pages needs. Group 3 rows each end with an EOL that ends on a byte
boundary; a Group 3 page begins with an EOL and ends with RTC, a Group 4
page ends with EOFB.

  --coding g3-1d|g3-2d|g4   the coding (required)
  --lsb                     write bytes least significant bit first
  --xres DPI, --yres DPI    resolution for a TIFF output (the input's, else
                            204 x 196)
  -o FOLDER/                many inputs: outputs named after them
  --format raw|tif          outputs in FOLDER: raw (.g3/.g4, the default) or tif
  --from-list FILE          input names from FILE, one a line
  -j, --jobs N              files encoded side by side (the number of cores)
  --max-pixels N            refuse images of more than N pixels (2147483648)
  -v, --verbose             say what was done, one line a file
  -h, --help                this help
)";

const std::string_view kInfoHelp = R"(Usage: faxcodec info [OPTIONS] INPUT...

For a TIFF: the CCITT parameters of every page, and whether it decodes.
For a PDF: every CCITT-coded image, with its page, object and DecodeParms
(K, Columns, Rows, BlackIs1, EncodedByteAlign, EndOfLine, EndOfBlock), and
whether it decodes.
For a raw stream: the coding, fill order and width that decode it without
error, found by trial decodes of its first rows, and the rows it holds.
Group 3 rows end in EOLs, which tell the width. A Group 4 stream does not
record its width: the standard fax widths 1728, 2048, 2432, 3456 and 4864
are tried first, then the widths the first rows' changes imply, and a width
is confirmed when its rows, coded again, give the stream's own bits. Says
so plainly when it cannot tell, or when the width is only a guess.

  --coding C, --width W, --lsb, --msb, --offset N
                            what is already known about a raw stream
  -h, --help                this help
)";

}  // namespace fax::cli
