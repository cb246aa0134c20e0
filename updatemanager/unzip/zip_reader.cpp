#include "updatemanager/unzip/zip_reader.h"

#include <zlib.h>

#include <algorithm>

#include "common/base/text.h"

namespace unzip {
namespace {

constexpr std::uint32_t kLocalSig = 0x04034b50;
constexpr std::uint32_t kCentralSig = 0x02014b50;
constexpr std::uint32_t kEndSig = 0x06054b50;
constexpr std::uint32_t kEnd64Sig = 0x06064b50;
constexpr std::uint32_t kLocator64Sig = 0x07064b50;
constexpr std::uint32_t kDescriptorSig = 0x08074b50;

constexpr size_t kLocalSize = 30;
constexpr size_t kCentralSize = 46;
constexpr size_t kEndSize = 22;
constexpr size_t kLocatorSize = 20;
constexpr size_t kEnd64Size = 56;
constexpr size_t kMaxComment = 0xFFFF;
constexpr size_t kBufferSize = 64 * 1024;  // also holds any extra field (at most 0xFFFF bytes)

constexpr std::uint16_t kFlagEncrypted = 0x0001;
constexpr std::uint16_t kFlagDescriptor = 0x0008;
constexpr std::uint16_t kStored = 0;
constexpr std::uint16_t kDeflated = 8;
constexpr std::uint16_t kZip64ExtraId = 0x0001;

// Host systems of the "version made by" field whose attributes we read.
constexpr int kHostMsdos = 0, kHostUnix = 3, kHostNtfs = 10, kHostVfat = 14, kHostMacOs = 19;

std::uint16_t Le16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }
std::uint32_t Le32(const std::uint8_t* p) { return Le16(p) | static_cast<std::uint32_t>(Le16(p + 2)) << 16; }
std::uint64_t Le64(const std::uint8_t* p) { return Le32(p) | static_cast<std::uint64_t>(Le32(p + 4)) << 32; }

base::Error NotZip() { return base::Error::New("zip: not a valid zip file"); }
base::Error Truncated() { return base::Error::New("zip: unexpected end of archive"); }
base::Error EntryError(const Entry& e, std::string_view what) {
  return base::Error::New(text::Sprintf("zip: %s: %s", e.name, what));
}

// A file opened by path, with the source that reads it.
class OpenedArchive final : public Source {
 public:
  explicit OpenedArchive(platform::FileReader file) : file_(std::move(file)), source_(file_) {}
  std::uint64_t Size() const override { return source_.Size(); }
  base::Error ReadAt(std::uint64_t offset, void* buf, size_t size) override {
    return source_.ReadAt(offset, buf, size);
  }

 private:
  platform::FileReader file_;
  FileSource source_;
};

// Owns a raw-deflate inflater.
class Inflater {
 public:
  Inflater() { status_ = inflateInit2(&zs_, -MAX_WBITS); }
  ~Inflater() {
    if (status_ == Z_OK) inflateEnd(&zs_);
  }
  Inflater(const Inflater&) = delete;
  Inflater& operator=(const Inflater&) = delete;

  bool ok() const { return status_ == Z_OK; }
  z_stream& stream() { return zs_; }

 private:
  z_stream zs_{};
  int status_ = Z_STREAM_ERROR;
};

}  // namespace

FileSource::FileSource(platform::FileReader& file) : file_(file) {
  for (Window& w : windows_) w.bytes.resize(kWindowSize);
}

std::uint64_t FileSource::Size() const { return file_.Size(); }

base::Error FileSource::ReadAt(std::uint64_t offset, void* buf, size_t size) {
  if (offset > Size() || size > Size() - offset) return Truncated();
  if (size == 0) return {};
  auto* out = static_cast<std::uint8_t*>(buf);
  for (Window& w : windows_) {
    if (offset >= w.offset && offset - w.offset <= w.size && size <= w.size - (offset - w.offset)) {
      std::copy_n(w.bytes.data() + (offset - w.offset), size, out);
      return {};
    }
  }
  if (size >= kWindowSize) return ReadExactly(offset, out, size);
  // The other window keeps what the last refill brought: walking the
  // directory alternates between it and the entries' local headers.
  Window& w = windows_[next_];
  next_ = 1 - next_;
  const size_t fill = static_cast<size_t>(std::min<std::uint64_t>(kWindowSize, Size() - offset));
  w.size = 0;
  if (auto err = ReadExactly(offset, w.bytes.data(), fill)) return err;
  w.offset = offset;
  w.size = fill;
  std::copy_n(w.bytes.data(), size, out);
  return {};
}

base::Error FileSource::ReadExactly(std::uint64_t offset, std::uint8_t* buf, size_t size) {
  auto [got, err] = file_.ReadAt(offset, buf, size);
  if (err) return err;
  // Shorter than the size it was opened with: cut while it was open.
  if (got != size) return Truncated();
  return {};
}

std::pair<std::unique_ptr<Source>, base::Error> OpenFileSource(const std::string& path) {
  auto [file, err] = platform::FileReader::Open(path);
  if (err) return {nullptr, err};
  return {std::make_unique<OpenedArchive>(std::move(file)), base::Error()};
}

bool Entry::IsDir() const {
  if (!name.empty() && (name.back() == '/' || name.back() == '\\')) return true;
  switch (creator >> 8) {
    case kHostUnix:
    case kHostMacOs:
      return ((external_attrs >> 16) & 0170000) == 0040000;
    case kHostMsdos:
    case kHostNtfs:
    case kHostVfat:
      return (external_attrs & 0x10) != 0;
    default:
      return false;
  }
}

int Entry::Mode() const {
  // Whatever the archive says, nobody but the owner may write what the
  // updater later runs as a privileged user; set-id and sticky bits are not
  // honoured either.
  constexpr int kAllowed = 0755;
  const int host = creator >> 8;
  if (host == kHostUnix || host == kHostMacOs) {
    // Writers that record no bits at all fall back to the default.
    const int perm = static_cast<int>((external_attrs >> 16) & 0777);
    if (perm != 0) return perm & kAllowed;
  }
  return ((external_attrs & 0x01) != 0 ? 0444 : 0666) & kAllowed;
}

// Where an entry lies in the archive: its local header, name, extra field
// and data, all before the central directory. What runs past the directory,
// or a header that cannot be read, is left for extracting that entry to
// report (as a truncated archive or a bad header).
Reader::Span Reader::SpanOf(const Entry& entry) {
  const std::uint64_t start = entry.local_header_offset;
  if (start >= dir_offset_) return {start, start, entry.name};
  const std::uint64_t room = dir_offset_ - start;
  std::uint64_t header = kLocalSize;
  std::uint8_t h[kLocalSize];
  if (room >= kLocalSize && !source_.ReadAt(start, h, sizeof h) && Le32(h) == kLocalSig) {
    header += Le16(h + 26) + Le16(h + 28);
  }
  const std::uint64_t length = header >= room ? kLocalSize : header + std::min(entry.compressed_size, room - header);
  return {start, start + std::min(length, room), entry.name};
}

// Entries that share bytes are the shape of a zip bomb: a few kilobytes of
// deflated data named by thousands of entries, each passing its own size
// check.
base::Error Reader::CheckApart(std::vector<Span>& spans) {
  std::sort(spans.begin(), spans.end(), [](const Span& a, const Span& b) { return a.start < b.start; });
  for (std::size_t i = 1; i < spans.size(); ++i) {
    if (spans[i - 1].end > spans[i].start) {
      return base::Error::New(text::Sprintf("zip: %s: overlaps %s", spans[i].name, spans[i - 1].name));
    }
  }
  return {};
}

Reader::Reader(Source& source) : source_(source), in_(kBufferSize), out_(kBufferSize) {}

std::pair<std::unique_ptr<Reader>, base::Error> Reader::Open(Source& source) {
  auto reader = std::make_unique<Reader>(source);
  if (auto err = reader->FindDirectory()) return {nullptr, err};
  // Walk the directory once, so a damaged one, or one whose entries share
  // bytes, fails before anything is extracted.
  Entry entry;
  std::vector<Span> spans;
  for (;;) {
    auto [more, err] = reader->Next(&entry);
    if (err) return {nullptr, err};
    if (!more) break;
    spans.push_back(reader->SpanOf(entry));
    reader->total_size_ += std::min(entry.size, ~std::uint64_t{0} - reader->total_size_);
  }
  if (auto err = CheckApart(spans)) return {nullptr, err};
  reader->cursor_ = reader->dir_offset_;
  reader->seen_ = 0;
  return {std::move(reader), base::Error()};
}

std::pair<Reader::DirectoryBounds, base::Error> Reader::ReadEndRecord() {
  const std::uint64_t size = source_.Size();
  if (size < kEndSize) return {{}, NotZip()};
  // The end record sits at the end, followed only by its comment.
  const size_t tail_size = static_cast<size_t>(std::min<std::uint64_t>(size, kEndSize + kMaxComment));
  std::vector<std::uint8_t> tail(tail_size);
  const std::uint64_t tail_offset = size - tail_size;
  if (auto err = source_.ReadAt(tail_offset, tail.data(), tail.size())) return {{}, err};

  size_t at = tail_size - kEndSize + 1;
  bool found = false;
  while (at-- > 0) {
    const std::uint8_t* p = tail.data() + at;
    if (Le32(p) == kEndSig && at + kEndSize + Le16(p + 20) <= tail_size) {
      found = true;
      break;
    }
  }
  if (!found) return {{}, NotZip()};
  const std::uint8_t* end = tail.data() + at;
  return {{Le16(end + 10), Le32(end + 12), Le32(end + 16), tail_offset + at}, base::Error()};
}

base::Error Reader::ReadZip64End(DirectoryBounds& b) {
  // Saturated values only hint at ZIP64 records: writers also leave them
  // when the true value is exactly that (65,535 entries) and write no ZIP64
  // records at all. Without a locator right before the end record, the
  // values stand as written.
  if (b.entries != 0xFFFF && b.size != 0xFFFFFFFF && b.offset != 0xFFFFFFFF) return {};
  const std::uint64_t end_offset = b.limit;
  if (end_offset < kLocatorSize) return {};
  std::uint8_t loc[kLocatorSize];
  if (auto err = source_.ReadAt(end_offset - kLocatorSize, loc, sizeof loc)) return err;
  if (Le32(loc) != kLocator64Sig) return {};

  // The locator points at the ZIP64 end record.
  const std::uint64_t end64_offset = Le64(loc + 8);
  if (end64_offset > end_offset - kLocatorSize || end_offset - kLocatorSize - end64_offset < kEnd64Size) {
    return NotZip();
  }
  std::uint8_t rec[kEnd64Size];
  if (auto err = source_.ReadAt(end64_offset, rec, sizeof rec)) return err;
  if (Le32(rec) != kEnd64Sig) return NotZip();
  b = {Le64(rec + 32), Le64(rec + 40), Le64(rec + 48), end64_offset};
  zip64_ = true;
  return {};
}

base::Error Reader::FindDirectory() {
  auto [b, err] = ReadEndRecord();
  if (err) return err;
  if (auto zip64_err = ReadZip64End(b)) return zip64_err;
  if (!zip64_) {
    // A saturated size or offset that does not fit is derived from the other
    // and from where the end record stands, as common readers do.
    if (b.size == 0xFFFFFFFF && b.offset <= b.limit && b.size > b.limit - b.offset) b.size = b.limit - b.offset;
    if (b.offset == 0xFFFFFFFF && b.size <= b.limit && b.offset > b.limit - b.size) b.offset = b.limit - b.size;
  }
  if (b.offset > b.limit || b.size > b.limit - b.offset) return NotZip();
  entries_ = b.entries;
  dir_offset_ = b.offset;
  dir_end_ = b.offset + b.size;
  cursor_ = dir_offset_;
  return {};
}

std::pair<bool, base::Error> Reader::Next(Entry* entry) {
  if (cursor_ >= dir_end_) {
    // Writers without ZIP64 records keep only the low 16 bits of the count,
    // or leave it saturated as a mere hint.
    const bool count_ok =
        seen_ == entries_ || (!zip64_ && ((seen_ & 0xFFFF) == entries_ || entries_ == 0xFFFF));
    if (!count_ok) return {false, NotZip()};
    return {false, {}};
  }
  std::uint8_t h[kCentralSize];
  if (dir_end_ - cursor_ < kCentralSize) return {false, NotZip()};
  if (auto err = source_.ReadAt(cursor_, h, sizeof h)) return {false, err};
  if (Le32(h) != kCentralSig) return {false, NotZip()};

  const size_t name_len = Le16(h + 28), extra_len = Le16(h + 30), comment_len = Le16(h + 32);
  const std::uint64_t record = kCentralSize + name_len + extra_len + comment_len;
  if (record > dir_end_ - cursor_) return {false, NotZip()};

  entry->creator = Le16(h + 4);
  entry->flags = Le16(h + 8);
  entry->method = Le16(h + 10);
  entry->crc32 = Le32(h + 16);
  entry->compressed_size = Le32(h + 20);
  entry->size = Le32(h + 24);
  entry->external_attrs = Le32(h + 38);
  entry->local_header_offset = Le32(h + 42);
  entry->name.resize(name_len);
  if (auto err = source_.ReadAt(cursor_ + kCentralSize, entry->name.data(), name_len)) return {false, err};
  if (auto err = source_.ReadAt(cursor_ + kCentralSize + name_len, in_.data(), extra_len)) return {false, err};

  // A saturated field's value is in the ZIP64 extra field, in this order.
  std::uint64_t* const fields[] = {&entry->size, &entry->compressed_size, &entry->local_header_offset};
  bool pending[3];
  for (int i = 0; i < 3; ++i) pending[i] = *fields[i] == 0xFFFFFFFF;
  for (size_t pos = 0; pos + 4 <= extra_len;) {
    const std::uint16_t id = Le16(&in_[pos]);
    const size_t len = Le16(&in_[pos + 2]);
    pos += 4;
    if (len > extra_len - pos) break;
    if (id == kZip64ExtraId) {
      size_t at = pos;
      for (int i = 0; i < 3; ++i) {
        if (!pending[i]) continue;
        if (at + 8 > pos + len) return {false, NotZip()};
        *fields[i] = Le64(&in_[at]);
        pending[i] = false;
        at += 8;
      }
    }
    pos += len;
  }
  if (pending[0] || pending[1] || pending[2]) return {false, NotZip()};

  cursor_ += record;
  ++seen_;
  return {true, {}};
}

base::Error Reader::Extract(const Entry& entry, const Sink& sink) {
  if ((entry.flags & kFlagEncrypted) != 0) return EntryError(entry, "encrypted entries are not supported");
  if (entry.method != kStored && entry.method != kDeflated) {
    return EntryError(entry, text::Sprintf("unsupported compression method %d", entry.method));
  }
  // Entry data lies before the central directory: an archive cut short
  // inside an entry, with a directory written after the cut, has headers
  // and data that run into the directory's bytes.
  const std::uint64_t data_end = dir_offset_;
  std::uint8_t h[kLocalSize];
  if (entry.local_header_offset > data_end || data_end - entry.local_header_offset < kLocalSize) return Truncated();
  if (auto err = source_.ReadAt(entry.local_header_offset, h, sizeof h)) return err;
  if (Le32(h) != kLocalSig) return EntryError(entry, "bad local file header");
  const std::uint64_t data = entry.local_header_offset + kLocalSize + Le16(h + 26) + Le16(h + 28);
  if (data > data_end || entry.compressed_size > data_end - data) return Truncated();

  if (auto err = entry.method == kStored ? Copy(entry, data, sink) : Inflate(entry, data, sink)) return err;
  if ((entry.flags & kFlagDescriptor) != 0) return CheckDescriptor(entry, data + entry.compressed_size);
  return {};
}

base::Error Reader::Copy(const Entry& entry, std::uint64_t offset, const Sink& sink) {
  if (entry.compressed_size != entry.size) return EntryError(entry, "stored sizes differ");
  uLong crc = crc32(0, nullptr, 0);
  for (std::uint64_t left = entry.size; left > 0;) {
    const size_t n = static_cast<size_t>(std::min<std::uint64_t>(left, in_.size()));
    if (auto err = source_.ReadAt(offset, in_.data(), n)) return err;
    crc = crc32(crc, in_.data(), static_cast<uInt>(n));
    if (auto err = sink({in_.data(), n})) return err;
    offset += n;
    left -= n;
  }
  if (crc != entry.crc32) return EntryError(entry, "checksum error");
  return {};
}

base::Error Reader::Inflate(const Entry& entry, std::uint64_t offset, const Sink& sink) {
  // Some writers store an empty file as a deflated entry without any data.
  if (entry.compressed_size == 0 && entry.size == 0) {
    return entry.crc32 == 0 ? base::Error() : EntryError(entry, "checksum error");
  }
  Inflater inflater;
  if (!inflater.ok()) return EntryError(entry, "cannot start decompression");
  z_stream& zs = inflater.stream();
  uLong crc = crc32(0, nullptr, 0);
  std::uint64_t in_left = entry.compressed_size;
  std::uint64_t written = 0;
  int status = Z_OK;
  while (status != Z_STREAM_END) {
    if (in_left == 0) return EntryError(entry, "compressed data ends early");
    const size_t n = static_cast<size_t>(std::min<std::uint64_t>(in_left, in_.size()));
    if (auto err = source_.ReadAt(offset, in_.data(), n)) return err;
    offset += n;
    in_left -= n;
    zs.next_in = in_.data();
    zs.avail_in = static_cast<uInt>(n);
    // Drain all output this input yields before reading more.
    do {
      zs.next_out = out_.data();
      zs.avail_out = static_cast<uInt>(out_.size());
      status = inflate(&zs, Z_NO_FLUSH);
      if (status != Z_OK && status != Z_STREAM_END && status != Z_BUF_ERROR) {
        return EntryError(entry, std::string("invalid compressed data: ") + (zs.msg != nullptr ? zs.msg : "error"));
      }
      const size_t produced = out_.size() - zs.avail_out;
      if (produced > entry.size - written) return EntryError(entry, "data longer than recorded");
      written += produced;
      crc = crc32(crc, out_.data(), static_cast<uInt>(produced));
      if (produced > 0) {
        if (auto err = sink({out_.data(), produced})) return err;
      }
    } while (zs.avail_out == 0 && status != Z_STREAM_END);
  }
  if (written != entry.size) return EntryError(entry, "data shorter than recorded");
  if (crc != entry.crc32) return EntryError(entry, "checksum error");
  return {};
}

base::Error Reader::CheckDescriptor(const Entry& entry, std::uint64_t offset) {
  // The descriptor repeats the CRC-32, optionally after a signature.
  std::uint8_t d[8];
  if (offset > dir_offset_ || dir_offset_ - offset < sizeof d) return Truncated();
  if (auto err = source_.ReadAt(offset, d, sizeof d)) return err;
  // A CRC-32 may itself equal the signature, so either reading may hold.
  if (Le32(d) == entry.crc32 || (Le32(d) == kDescriptorSig && Le32(d + 4) == entry.crc32)) return {};
  return EntryError(entry, "checksum error");
}

}  // namespace unzip
