// SPDX-License-Identifier: MIT
#include "fax_load.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <span>

#include "commands.h"
#include "faxcodec/fax.h"
#include "raw_probe.h"

namespace fax::cli {

namespace {

// Owns one decoder handle and frees it when the scope ends, on early returns too. The creation
// calls write straight into `decoder`. Copying is off because two holders of the same handle would
// free it twice.
struct DecoderHolder {
  faxcodec_decoder* decoder = nullptr;
  DecoderHolder() = default;
  DecoderHolder(const DecoderHolder&) = delete;
  DecoderHolder& operator=(const DecoderHolder&) = delete;
  ~DecoderHolder() { faxcodec_decoder_free(decoder); }
};

// Both the in-memory and the descriptor path build their parameters here, so a stream decodes the
// same way through either. The init call has to come first: the assignments below override what it
// sets, and fields not named here keep its values.
faxcodec_params SegmentParams(int format, bool lsb_first, int32_t width, int32_t rows, const StreamForm& form,
                              const DamageHandling& damage) {
  faxcodec_params params;
  faxcodec_params_init(&params);
  // A run-length form wins over the page's format; without one the format alone picks the coding.
  params.coding = form.rle ? form.rle : CodingOfFormat(format);
  params.columns = width;
  // Zero stands for no row limit, so a negative count is folded into it and the decoder runs to
  // the end marker.
  params.rows = rows > 0 ? rows : 0;
  params.fill_order = lsb_first ? FAXCODEC_LSB_FIRST : FAXCODEC_MSB_FIRST;
  params.black_is_1 = 1;  // the sink shows the rows (min-is-black inverts them there)
  params.encoded_byte_align = form.byte_aligned ? 1 : 0;
  params.end_of_line = form.no_eol ? 0 : 1;
  params.end_of_block = damage.all_blocks ? 0 : 1;
  // Group 3 rows end in EOLs a decoder can find again after damage; Group 4
  // has none, so it always stops at the first damaged row.
  const bool group3 = format == FAX_G3_1D || format == FAX_G3_2D;
  // Policy 1 asks for resync and a negative policy leaves the choice to the format, which gives
  // resync for Group 3. Any other value, such as 0, stops at the first damage. For Group 4 the
  // policy makes no difference.
  const bool resync = group3 && (damage.policy == 1 || damage.policy < 0);
  params.damage = resync ? FAXCODEC_DAMAGE_RESYNC : FAXCODEC_DAMAGE_STOP;
  params.damaged_rows_before_error = damage.max_bad_rows;
  params.bad_rows = damage.bad_rows_white ? FAXCODEC_BAD_ROWS_WHITE : FAXCODEC_BAD_ROWS_PREVIOUS;
  return params;
}

// Hands each packed row (1 = the code's black) of the decoder `made` gave
// to take(row, bytes), which returns false to stop. The result reads as the
// module's loads do: 1 with the rows delivered and the fault that ended the
// page (FAX_FAULT_NONE at a clean end), or FAX_ERR_NO_MEMORY, FAX_ERR_WIDTH
// or FAX_ERR_OPEN_LOAD (the data could not be read).
template <typename Take>
LoadResult DrainDecoder(faxcodec_status made, DecoderHolder& holder, int32_t width, Take take) {
  LoadResult out;
  // Memory and width failures keep their own codes; every other status passed in here reads as
  // data that could not be loaded.
  const auto result_of = [](faxcodec_status s) {
    return s == FAXCODEC_E_NO_MEMORY ? FAX_ERR_NO_MEMORY : s == FAXCODEC_E_WIDTH ? FAX_ERR_WIDTH : FAX_ERR_OPEN_LOAD;
  };
  // With no decoder made there is no report to ask for, so `out.report` stays as constructed and
  // the taker is never called.
  if (made != FAXCODEC_OK) {
    out.result = result_of(made);
    return out;
  }
  // Rounds up to whole bytes: 1728 pixels take 216 bytes, 1730 take 217. The cast comes before the
  // addition so that a width near the int32_t limit cannot overflow.
  std::vector<uint8_t> row((static_cast<std::size_t>(width) + 7) / 8);
  int32_t index = 0;
  faxcodec_status status;
  for (;;) {
    status = faxcodec_decoder_next_row(holder.decoder, row.data(), row.size());
    if (status != FAXCODEC_OK) break;
    // When the taker stops, `status` is still FAXCODEC_OK, so the result below is 1 with no fault,
    // just as at a clean end. A caller that must tell the two apart needs its own flag, as the
    // strip loop in LoadPageSegments has.
    if (!take(index++, row.data())) break;  // the taker knows why
  }
  // Damage is not a failed load: the rows before it were delivered, so the result is 1 and the
  // fault goes into `out.status`. Running out of memory or failing to read replaces the 1 with an
  // error.
  out.result = status == FAXCODEC_E_NO_MEMORY || status == FAXCODEC_E_READ ? result_of(status) : 1;
  faxcodec_report& report = out.report;
  // Asked for after the loop, whatever ended it, and while the holder still owns the decoder.
  // `report` refers into `out`, so the call fills the returned value directly.
  faxcodec_decoder_report(holder.decoder, &report);
  out.status.rows = static_cast<int32_t>(report.rows);
  out.status.fault = status == FAXCODEC_OK || status == FAXCODEC_END ? FAX_FAULT_NONE : FaultOfStatus(status);
  out.status.result = out.result;
  return out;
}

// One stream held in memory (`width` pixels a row, at most `rows` rows; 0:
// to its end marker).
template <typename Take>
LoadResult DecodeSegment(const std::vector<uint8_t>& bytes, int format, bool lsb_first, int32_t width, int32_t rows,
                         const StreamForm& form, const DamageHandling& damage, Take take) {
  const faxcodec_params params = SegmentParams(format, lsb_first, width, rows, form, damage);
  DecoderHolder holder;
  // An empty segment still makes a decoder (it ends at once): `data` may
  // not be null.
  static const uint8_t kNothing = 0;
  const faxcodec_status made = faxcodec_decoder_new_memory(&params, bytes.empty() ? &kNothing : bytes.data(),
                                                           bytes.size(), nullptr, &holder.decoder);
  return DrainDecoder(made, holder, width, take);
}

// Puts the first `columns` pixels of a tile row into a band row (all white
// there so far) from column `first_column` on. Tiles are 16 pixels wide or
// a multiple of it, so they start on a byte: whole bytes are copied and the
// last one cut at the tile's (or the page's) edge; any other start goes
// pixel by pixel.
void CopyTileRow(const uint8_t* tile_row, int32_t columns, uint8_t* dst, int32_t first_column) {
  // For 20 columns from column 16, two whole bytes go to dst[2] and dst[3]. The 4 pixels left use
  // the mask 0xFF00 >> 4, whose low byte is 0xF0, so only the top 4 bits of the third byte reach
  // dst[4].
  if (first_column % 8 == 0) {
    const auto full = static_cast<std::size_t>(columns / 8);
    std::memcpy(dst + first_column / 8, tile_row, full);
    // With no pixels left over, tile_row[full] may lie past the end of the tile row, so it is not
    // read.
    if (const int32_t rest = columns % 8)
      dst[first_column / 8 + static_cast<int32_t>(full)] |= static_cast<uint8_t>(tile_row[full] & (0xFF00u >> rest));
    return;
  }
  for (int32_t x = 0; x < columns; ++x) {
    const int32_t px = first_column + x;
    // The leftmost pixel is the top bit of a byte: x = 10 is bit 5 of byte 1. Bits are only ever
    // set here, never cleared, which is why the band row has to start out white.
    if ((tile_row[x / 8] >> (7 - x % 8)) & 1) dst[px / 8] |= static_cast<uint8_t>(0x80u >> (px % 8));
  }
}

// The read callback over a file descriptor.
ptrdiff_t ReadFd(void* user, uint8_t* buffer, size_t size) {
  // `user` is the address of the descriptor, not its value, so the caller's variable must live as
  // long as the decoder reads.
  const int fd = *static_cast<int*>(user);
  for (;;) {
    const ssize_t n = ::read(fd, buffer, size);
    // A signal that interrupts the read is no fault of the data, so the read is tried again. Other
    // results go back unchanged: 0 at the end of the file, negative on an error.
    if (n < 0 && errno == EINTR) continue;
    return n;
  }
}

// Reads and drops `count` bytes from the front of `fd`; false when it
// fails or the input ends first.
bool SkipFront(int fd, int64_t count) {
  uint8_t buf[4096];
  while (count > 0) {
    const ptrdiff_t n = ReadFd(&fd, buf, static_cast<std::size_t>(std::min<int64_t>(count, sizeof buf)));
    if (n <= 0) return false;
    count -= n;
  }
  return true;
}

// The raw stream's descriptor, at its data offset (an input read once: past
// what of the offset the head does not hold); -1 when it cannot be had.
int OpenAtOffset(const RawStreamInput& stream_in) {
  if (stream_in.read_once) {
    const int given = stream_in.once_fd >= 0 ? stream_in.once_fd : stream_in.path == "-" ? STDIN_FILENO : -1;
    const int fd = given >= 0 ? ::fcntl(given, F_DUPFD_CLOEXEC, 0)
                              : ::open(stream_in.path.c_str(), O_RDONLY | O_NOCTTY | O_CLOEXEC);
    const int64_t in_head = std::min<int64_t>(stream_in.data_offset, static_cast<int64_t>(stream_in.head.size()));
    if (fd >= 0 && !SkipFront(fd, stream_in.data_offset - in_head)) {
      ::close(fd);
      return -1;
    }
    return fd;
  }
  const int fd = ::open(stream_in.path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd >= 0 && ::lseek(fd, stream_in.data_offset, SEEK_SET) < 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// An input read once, for the read callback: the bytes taken since the
// sink last got a row are bounded by kMaxBytesWithoutRow.
// The head's bytes (those past the data offset) come first.
struct ReadOnceSource {
  int fd = -1;
  const PageSink* sink = nullptr;
  std::span<const uint8_t> head;
  int32_t rows_seen = 0;
  uint64_t since_row = 0;
  bool refused = false;
};

ptrdiff_t ReadOnce(void* user, uint8_t* buffer, size_t size) {
  auto& source = *static_cast<ReadOnceSource*>(user);
  if (source.sink->rows() != source.rows_seen) {
    source.rows_seen = source.sink->rows();
    source.since_row = 0;
  }
  if (source.since_row > kMaxBytesWithoutRow) {
    source.refused = true;
    return -1;
  }
  ptrdiff_t n;
  if (!source.head.empty()) {
    const std::size_t take = std::min(size, source.head.size());
    std::copy_n(source.head.begin(), take, buffer);
    source.head = source.head.subspan(take);
    n = static_cast<ptrdiff_t>(take);
  } else {
    n = ReadFd(&source.fd, buffer, size);
  }
  if (n > 0) source.since_row += static_cast<uint64_t>(n);
  return n;
}

}  // namespace

LoadResult LoadThroughApi(const RawStreamInput& stream_in, PageSink& sink) {
  // Read as the decoder asks: a long stream is never held whole.
  int fd = OpenAtOffset(stream_in);
  struct FdCloser {
    int fd;
    ~FdCloser() {
      if (fd >= 0) ::close(fd);
    }
  } closer{fd};
  if (fd < 0) {
    LoadResult out;
    out.result = FAX_ERR_OPEN_LOAD;
    return out;
  }
  sink.SetShowsOnesLight(stream_in.black_is_zero);
  const faxcodec_params params = SegmentParams(stream_in.format, stream_in.lsb_first, stream_in.width, stream_in.rows,
                                               stream_in.form, stream_in.damage);
  DecoderHolder holder;
  ReadOnceSource once{fd, &sink};
  once.head = std::span<const uint8_t>(stream_in.head);
  once.head = once.head.subspan(std::min<std::size_t>(static_cast<std::size_t>(stream_in.data_offset), once.head.size()));
  const faxcodec_status made =
      stream_in.read_once ? faxcodec_decoder_new_read(&params, ReadOnce, &once, nullptr, &holder.decoder)
                          : faxcodec_decoder_new_read(&params, ReadFd, &fd, nullptr, &holder.decoder);
  LoadResult out = DrainDecoder(made, holder, stream_in.width,
                                [&](int32_t y, const uint8_t* row) { return sink.TakePacked(y, row) != 0; });
  if (once.refused)
    out.read_error = "more than " + std::to_string(kMaxBytesWithoutRow >> 20) + " MiB of the input give no row: " +
                     "not a fax stream of this coding and width";
  return out;
}

// Gives the coded bytes from the data offset on, cut down to the part the earlier load used. It
// returns false only when the file cannot be read; when no good cut is known, the bytes stay
// whole.
bool ReadDecodedStream(const RawStreamInput& stream_in, const LoadResult& load, std::vector<uint8_t>& bytes) {
  if (!ReadFileBytes(stream_in.path, stream_in.data_offset, -1, bytes)) return false;
  const faxcodec_report& report = load.report;
  // Damage leaves no dependable end to cut at, a count of 0 says nothing about one, and a count
  // that reaches the end leaves nothing to cut.
  if (report.stopped_by_damage || report.bytes_used == 0 || report.bytes_used >= bytes.size()) return true;
  uint64_t used = report.bytes_used;
  if (report.end_marker == FAXCODEC_END_NONE) {
    // The rows asked for ended the page before any marker: when the stream
    // holds exactly those rows, the marker behind them is the stream's too.
    RawStreamInput to_marker = stream_in;
    // With all_blocks set the decoder would not take an end-of-block marker as the end, and that
    // marker is what this second pass looks for.
    to_marker.damage.all_blocks = false;
    // The row limit of 0 lets the decoder run on past the rows first asked for. The rows are
    // thrown away; only the report matters.
    const LoadResult again = DecodeSegment(bytes, to_marker.format, to_marker.lsb_first, to_marker.width, 0,
                                           to_marker.form, to_marker.damage, [](int32_t, const uint8_t*) { return true; });
    const faxcodec_report& r = again.report;
    // The longer end counts only if the second pass met a real marker after exactly the same
    // number of rows. If the load gave 2200 rows in 50000 bytes and this pass gives 2200 rows and
    // an RTC at 50009, `used` becomes 50009. If it gives 2300 rows, `used` stays 50000.
    if (again.result == 1 && !r.stopped_by_damage && r.rows == report.rows &&
        (r.end_marker == FAXCODEC_END_RTC || r.end_marker == FAXCODEC_END_EOFB) && r.bytes_used > used)
      used = std::min<uint64_t>(r.bytes_used, bytes.size());
  }
  // With 101 bytes used and a zero at index 101, the cut moves to 102. A byte that is not zero is
  // left out, and the size is tested before the byte is looked at.
  if (used % 2 != 0 && used < bytes.size() && bytes[used] == 0) ++used;  // word fill
  bytes.resize(used);
  return true;
}

namespace {

// Reads up to `count` bytes at `offset`; a file that ends first gives fewer.
bool ReadSegment(int fd, uint64_t offset, uint64_t count, std::vector<uint8_t>& bytes, std::string& error) {
  bytes.clear();
  constexpr uint64_t kChunk = 1 << 20;
  // The buffer grows by at most 1 MiB a turn, so a byte count far beyond the file's real size does
  // not allocate all of it up front.
  while (bytes.size() < count) {
    const std::size_t have = bytes.size();
    const std::size_t want = static_cast<std::size_t>(std::min<uint64_t>(kChunk, count - have));
    bytes.resize(have + want);
    // pread takes its offset from the bytes already held and leaves the descriptor's position
    // alone, so segments can be read in any order.
    const ssize_t n = ::pread(fd, bytes.data() + have, want, static_cast<off_t>(offset + have));
    if (n < 0 && errno == EINTR) {
      // Takes back the growth, or the unread bytes would count as data on the next turn.
      bytes.resize(have);
      continue;
    }
    if (n < 0) {
      error = std::string("cannot read the coded data: ") + std::strerror(errno);
      return false;
    }
    // A short read is not the end: the buffer is trimmed to what came and the loop asks for the
    // rest. Only a read of 0 bytes ends it early, and that still counts as success.
    bytes.resize(have + static_cast<std::size_t>(n));
    if (n == 0) break;  // the file ends inside the segment
  }
  return true;
}

}  // namespace

// segments[s] holds the bytes of strip or tile s, in the order of the directory's offsets.
// `byte_counts` is indexed alongside them, so it needs an entry for each offset. After a failure
// the last segment may be partly filled.
bool ReadTiffSegments(const std::string& path, const TiffDirectory& page, std::vector<std::vector<uint8_t>>& segments,
                      std::string& error) {
  segments.clear();
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    error = std::string("cannot open: ") + std::strerror(errno);
    return false;
  }
  struct FdCloser {
    int fd;
    ~FdCloser() { ::close(fd); }
  } closer{fd};
  for (std::size_t s = 0; s < page.offsets.size(); ++s) {
    segments.emplace_back();
    if (!ReadSegment(fd, page.offsets[s], page.byte_counts[s], segments.back(), error)) return false;
  }
  return true;
}

PageLoadResult LoadTiffPage(const std::string& path, const TiffDirectory& page, PageSink& sink,
                            const DamageHandling& damage) {
  PageLoadResult out;
  std::vector<std::vector<uint8_t>> segments;
  if (!ReadTiffSegments(path, page, segments, out.error)) {
    out.result = FAX_ERR_OPEN_LOAD;
    return out;
  }
  out = LoadPageSegments(page, segments, sink, damage);
  // This has to follow the call above, whose result replaces all of `out`. The move hands the
  // coded bytes to the caller without copying them.
  out.segments = std::move(segments);
  return out;
}

// Compressions 2 and 32771 choose a run-length coding, which SegmentParams then uses in place of
// the format's. Any other value leaves the form as constructed.
StreamForm FormOfTiffPage(const TiffDirectory& page) {
  StreamForm form;
  if (page.compression == 2) form.rle = FAXCODEC_MH_RLE;
  if (page.compression == 32771) form.rle = FAXCODEC_MH_RLEW;
  return form;
}

namespace {

// Adds a segment's report (its rows from page row `first_row` on).
void MergeReport(faxcodec_report& page, const faxcodec_report& segment, int64_t first_row) {
  // Only the first damage met is kept, so segments must be merged from the top of the page down.
  // Row 5 of a segment that starts at page row 100 becomes row 105, while the byte and bit stay
  // relative to that segment's own data.
  if (page.first_damaged_row < 0 && segment.first_damaged_row >= 0) {
    page.first_damaged_row = first_row + segment.first_damaged_row;
    page.first_damage_byte = segment.first_damage_byte;
    page.first_damage_bit = segment.first_damage_bit;
    page.first_damage_kind = segment.first_damage_kind;
  }
  page.rows += segment.rows;
  page.damaged_rows += segment.damaged_rows;
  // This is the longest run within one segment: 3 damaged rows at the end of one and 2 at the
  // start of the next give 3, not 5.
  page.longest_damaged_run = std::max(page.longest_damaged_run, segment.longest_damaged_run);
  page.stopped_by_damage = page.stopped_by_damage || segment.stopped_by_damage;
  // The segment merged last decides the page's end marker.
  page.end_marker = segment.end_marker;
  page.bytes_used += segment.bytes_used;
  page.bytes_after_end += segment.bytes_after_end;
}

// The merged report counts damaged rows as one stream's report does: those
// delivered, and under stop the one row that ended it; not every segment's
// row it stopped in, so never more than the rows decoded and that one.
void SettlePageDamageCounts(PageLoadResult& out) {
  faxcodec_report& r = out.report;
  const int64_t counted = out.damaged_delivered + (r.stopped_by_damage ? 1 : 0);
  r.damaged_rows = static_cast<uint32_t>(std::min<int64_t>(counted, UINT32_MAX));
  r.longest_damaged_run = std::min(r.longest_damaged_run, r.damaged_rows);
}

PageLoadResult DecodeSegments(const TiffDirectory& page, const std::vector<std::vector<uint8_t>>& segments,
                              PageSink& sink, const DamageHandling& damage, const StreamForm* given_form) {
  PageLoadResult out;
  const int format = page.Format();
  const StreamForm form = given_form ? *given_form : FormOfTiffPage(page);
  const bool lsb_first = page.fill_order == 2;
  sink.SetShowsOnesLight(page.photometric == 1);  // min-is-black
  if (segments.size() < page.offsets.size()) {
    out.error = "fewer coded segments than strips or tiles";
    out.result = FAX_ERR_OPEN_LOAD;
    return out;
  }

  if (page.tiled) {
    const int32_t tw = static_cast<int32_t>(page.tile_width);
    const int32_t th = static_cast<int32_t>(page.tile_height);
    const int32_t across = (page.width + tw - 1) / tw;
    const std::size_t row_bytes = (static_cast<std::size_t>(page.width) + 7) / 8;
    std::vector<uint8_t> band;
    std::size_t tile = 0;
    for (int32_t top = 0; top < page.height; top += th) {
      const int32_t rows_here = std::min(th, page.height - top);
      band.assign(row_bytes * static_cast<std::size_t>(rows_here), 0);
      SegmentDamage band_damage{-1, top, rows_here, rows_here, FAX_FAULT_NONE};
      // Tiles across share their rows: a band has at least as many damaged
      // rows as its most damaged tile (the rows may differ; counted once).
      int64_t band_damaged = 0;
      for (int32_t c = 0; c < across; ++c, ++tile) {
        if (tile >= segments.size()) {
          out.error = "fewer coded segments than strips or tiles";
          out.result = FAX_ERR_OPEN_LOAD;
          return out;
        }
        // Each tile row is copied into the band at the tile's first column;
        // the part past the page's right edge is dropped.
        const int32_t first_column = c * tw, columns = std::min(tw, page.width - c * tw);
        int32_t rows_seen = 0;
        const LoadResult r = DecodeSegment(segments[tile], format, lsb_first, tw, rows_here, form, damage,
                                           [&](int32_t y, const uint8_t* tile_row) {
                                             if (y >= rows_here) return false;
                                             uint8_t* dst = band.data() + static_cast<std::size_t>(y) * row_bytes;
                                             CopyTileRow(tile_row, columns, dst, first_column);
                                             rows_seen = y + 1;
                                             return true;
                                           });
        if (r.result != 1) {
          out.result = r.result;
          return out;
        }
        // Tiles across share their rows: a band's first damaged row is the
        // first any of its tiles met.
        if (c == 0 || r.report.first_damaged_row >= 0) {
          faxcodec_report tile_report = r.report;
          if (c > 0) tile_report.rows = 0;  // rows counted once a band
          MergeReport(out.report, tile_report, top);
        }
        band_damaged = std::max(band_damaged, DeliveredDamagedRows(r.report));
        // The tile's rows below its fault stay white; the rows of the
        // other tiles across are kept.
        if (rows_seen < rows_here && rows_seen < band_damage.rows_decoded) {
          band_damage.rows_decoded = rows_seen;
          band_damage.fault = segments[tile].empty() ? FAX_FAULT_DATA_END : r.status.fault;
        }
      }
      for (int32_t y = 0; y < rows_here; ++y)
        if (!sink.TakePacked(top + y, band.data() + static_cast<std::size_t>(y) * row_bytes)) {
          out.result = 0;
          return out;
        }
      if (band_damage.rows_decoded < rows_here) out.damage.push_back(band_damage);
      out.damaged_delivered += std::min<int64_t>(band_damaged, band_damage.rows_decoded);
    }
    return out;
  }

  const int32_t per_strip = static_cast<int32_t>(page.rows_per_strip);
  for (std::size_t s = 0; s < page.offsets.size(); ++s) {
    const int64_t first = static_cast<int64_t>(s) * per_strip;
    if (first >= page.height) break;
    const int32_t rows = static_cast<int32_t>(std::min<int64_t>(per_strip, page.height - first));
    if (segments[s].empty()) {  // a strip with no data: its rows stay white
      out.damage.push_back({static_cast<int>(s), static_cast<int32_t>(first), rows, 0, FAX_FAULT_DATA_END});
      continue;
    }
    bool stopped = false;
    const LoadResult r = DecodeSegment(segments[s], format, lsb_first, page.width, rows, form, damage,
                                       [&](int32_t y, const uint8_t* row) {
                                         if (y >= rows) return false;
                                         stopped = !sink.TakePacked(static_cast<int32_t>(first) + y, row);
                                         return !stopped;
                                       });
    MergeReport(out.report, r.report, first);
    out.damaged_delivered += DeliveredDamagedRows(r.report);
    if (r.result != 1) {
      out.result = r.result;
      break;
    }
    if (stopped) {
      out.result = 0;
      break;
    }
    if (r.status.rows < rows)
      out.damage.push_back({static_cast<int>(s), static_cast<int32_t>(first), rows, r.status.rows, r.status.fault});
  }
  return out;
}

}  // namespace

PageLoadResult LoadPageSegments(const TiffDirectory& page, const std::vector<std::vector<uint8_t>>& segments,
                                PageSink& sink, const DamageHandling& damage, const StreamForm* given_form) {
  PageLoadResult out = DecodeSegments(page, segments, sink, damage, given_form);
  SettlePageDamageCounts(out);
  return out;
}

// Counts the union of the lost ranges, so rows named by more than one entry count once. Ranges
// 10-20, 15-25, 25-30 and 40-45, ends excluded, give a total of 25 and a longest run of 20.
BadRows CountBadRows(const std::vector<SegmentDamage>& damage) {
  // Each damaged segment loses the rows from its fault to its end.
  std::vector<std::pair<int64_t, int64_t>> lost;
  for (const SegmentDamage& d : damage)
    if (d.rows_decoded < d.rows_expected)
      lost.emplace_back(int64_t{d.first_row} + d.rows_decoded, int64_t{d.first_row} + d.rows_expected);
  // Sorted by start, a range can only overlap or touch the run being built, so one pass is enough.
  std::sort(lost.begin(), lost.end());
  BadRows bad;
  int64_t run_start = -1, run_end = -1, total = 0, longest = 0;
  for (const auto& [a, b] : lost) {
    // A range that starts exactly at the run's end is joined to it, because the lost rows are then
    // consecutive. The starting value of -1 lets a range at row 0 open the first run.
    if (a > run_end) {
      run_start = a;
      run_end = b;
      total += b - a;
    } else if (b > run_end) {
      total += b - run_end;
      run_end = b;
    }
    longest = std::max(longest, run_end - run_start);
  }
  bad.total = static_cast<int32_t>(std::min<int64_t>(total, INT32_MAX));
  bad.longest_run = static_cast<int32_t>(std::min<int64_t>(longest, INT32_MAX));
  return bad;
}

int32_t FaultOfStatus(int32_t status) {
  switch (status) {
    case FAXCODEC_OK:
    case FAXCODEC_END:
      return FAX_FAULT_NONE;
    case FAXCODEC_E_INVALID_CODE:
      return FAX_FAULT_INVALID_CODE;
    case FAXCODEC_E_TRUNCATED:
      return FAX_FAULT_TRUNCATED;
    case FAXCODEC_E_ROW_TOO_COMPLEX:
      return FAX_FAULT_LIST_FULL;
    case FAXCODEC_E_EXTENSION:
      return FAX_FAULT_EXTENSION;
    case FAXCODEC_E_NO_DATA:
      return FAX_FAULT_DATA_END;
    // A status with no case of its own, such as a failed read, also comes out as an invalid code,
    // so callers should look at the load's result before its fault.
    default:
      return FAX_FAULT_INVALID_CODE;
  }
}

// Covers more faults than FaultOfStatus returns, and prints an unknown one by its number.
std::string FaultText(int32_t fault) {
  switch (fault) {
    case FAX_FAULT_NONE:
      return "no fault";
    case FAX_FAULT_INVALID_CODE:
      return "coding error (a bit pattern that is no code)";
    case FAX_FAULT_DATA_END:
      return "the data ends";
    case FAX_FAULT_TRUNCATED:
      return "the data ends inside a row";
    case FAX_FAULT_LIST_FULL:
      return "coding error (a row with more changes than a row can hold)";
    case FAX_FAULT_ROW_BUFFER_FULL:
      return "coding error (a row too long for the row buffer)";
    case FAX_FAULT_REFERENCE_OVERRUN:
      return "coding error (a code past the end of the reference row)";
    case FAX_FAULT_EXTENSION:
      return "unsupported extension code";
    case FAX_FAULT_WIDTH:
      return "width not supported";
    default:
      return "fault " + std::to_string(fault);
  }
}

int64_t DeliveredDamagedRows(const faxcodec_report& report) {
  const int64_t counted = int64_t{report.damaged_rows} - (report.stopped_by_damage ? 1 : 0);
  return std::clamp<int64_t>(counted, 0, report.rows);
}

FaxTags FaxTagsOf(const BadRows& lost, int64_t damaged_delivered, const faxcodec_report& report) {
  FaxTags tags;
  tags.bad_fax_lines = static_cast<int32_t>(std::min<int64_t>(lost.total + damaged_delivered, INT32_MAX));
  const int64_t damaged_run = std::min<int64_t>(report.longest_damaged_run, damaged_delivered);
  tags.consecutive_bad_fax_lines = std::max(lost.longest_run, static_cast<int32_t>(std::min<int64_t>(damaged_run, INT32_MAX)));
  tags.clean_fax_data = tags.bad_fax_lines == 0 ? 0 : lost.total == 0 && !report.stopped_by_damage ? 1 : 2;
  return tags;
}

namespace {

// Phrases for the middle of a sentence in ReportDamageText; DamageKindName has the short names for
// the JSON output.
const char* DamageKindText(int32_t kind) {
  switch (kind) {
    case FAXCODEC_DAMAGE_INVALID_CODE: return "a bit pattern that is no code";
    case FAXCODEC_DAMAGE_TRUNCATED: return "the data ends inside the row";
    case FAXCODEC_DAMAGE_PREMATURE_EOL: return "an EOL before the row's end";
    case FAXCODEC_DAMAGE_ROW_TOO_LONG: return "runs past the row's end";
    case FAXCODEC_DAMAGE_ROW_TOO_SHORT: return "runs that end before the row's end";
    case FAXCODEC_DAMAGE_UNEXPECTED_EOL: return "an EOL inside a Group 4 row";
    default: return "damage";
  }
}

const char* EndMarkerText(int32_t marker) {
  switch (marker) {
    case FAXCODEC_END_RTC: return "RTC";
    case FAXCODEC_END_EOFB: return "EOFB";
    case FAXCODEC_END_DATA_END: return "the end of the data";
    default: return "none";
  }
}

const char* EndMarkerName(int32_t marker) {
  switch (marker) {
    case FAXCODEC_END_RTC: return "RTC";
    case FAXCODEC_END_EOFB: return "EOFB";
    case FAXCODEC_END_DATA_END: return "data end";
    default: return "none";
  }
}

}  // namespace

std::string ReportDamageText(const faxcodec_report& report) {
  // Both fields are tested because a page can have a first damaged row while its damaged count is
  // still 0.
  if (report.damaged_rows == 0 && report.first_damaged_row < 0) return "";
  // A page that stopped at its first damaged row delivered none of them.
  const uint32_t n = report.damaged_rows > 0 ? report.damaged_rows : 1;
  // Rows are counted from 0 in the report and shown from 1, so row 0 prints as "row 1". The byte
  // and bit are printed as they are.
  return std::to_string(n) + (n == 1 ? " damaged row" : " damaged rows") + " (first: row " +
         std::to_string(report.first_damaged_row + 1) + ", " + DamageKindText(report.first_damage_kind) +
         ", at byte " + std::to_string(report.first_damage_byte) + " bit " +
         std::to_string(report.first_damage_bit) + ")";
}

std::string ReportText(const faxcodec_report& report) {
  std::string text = std::to_string(report.rows) + " rows; ";
  const std::string damage = ReportDamageText(report);
  text += damage.empty() ? "no damaged rows" : damage;
  if (report.longest_damaged_run > 1) text += ", at most " + std::to_string(report.longest_damaged_run) + " in a row";
  if (report.stopped_by_damage) text += "; the page ended at the damage";
  if (report.rows_without_eols && report.rows > 0) text += "; rows without EOLs";
  text += std::string("; end marker: ") + EndMarkerText(report.end_marker);
  if (report.bytes_after_end > 0)
    text += ", " + std::to_string(report.bytes_after_end) + (report.bytes_after_end == 1 ? " byte" : " bytes") +
            (report.end_marker == FAXCODEC_END_NONE ? " after the last row" : " after it") + " not decoded";
  return text;
}

std::string JsonString(const std::string& text) {
  std::string out = "\"";
  for (const char ch : text) {
    // Made unsigned first: where char is signed, bytes from 0x80 up would be negative and pass the
    // test for control characters. As it is, UTF-8 text goes through unchanged.
    const auto c = static_cast<unsigned char>(ch);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += ch;
    } else if (c < 0x20) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", c);
      out += buf;
    } else {
      out += ch;
    }
  }
  return out + "\"";
}

namespace {

// The kind as the library names it; a value it has no name for shows as
// "other".
std::string DamageKindJson(int32_t kind) {
  const char* name = faxcodec_damage_kind_name(kind);
  return JsonString(name ? name : "other");
}

}  // namespace

std::string ReportJson(const faxcodec_report& report) {
  return "{\"rows\": " + std::to_string(report.rows) + ", \"damaged_rows\": " + std::to_string(report.damaged_rows) +
         ", \"longest_damaged_run\": " + std::to_string(report.longest_damaged_run) + ", \"first_damaged_row\": " +
         (report.first_damaged_row < 0 ? std::string("null") : std::to_string(report.first_damaged_row + 1)) +
         ", \"first_damage_byte\": " + std::to_string(report.first_damage_byte) +
         ", \"first_damage_bit\": " + std::to_string(report.first_damage_bit) + ", \"first_damage_kind\": " +
         DamageKindJson(report.first_damage_kind) + ", \"end_marker\": " +
         JsonString(EndMarkerName(report.end_marker)) + ", \"bytes_used\": " + std::to_string(report.bytes_used) +
         ", \"bytes_after_end\": " + std::to_string(report.bytes_after_end) +
         ", \"stopped_by_damage\": " + (report.stopped_by_damage ? "true" : "false") + "}";
}

}  // namespace fax::cli
