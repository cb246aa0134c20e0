// A small zip archive reader: the central directory (with ZIP64 records),
// local headers, stored and deflated entries, data descriptors, CRC-32
// checked. Entry data is streamed through fixed buffers; nothing is held in
// memory whole.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "common/base/error.h"
#include "common/platform/file_reader.h"

namespace unzip {

// Random-access bytes of an archive.
class Source {
 public:
  virtual ~Source() = default;
  virtual std::uint64_t Size() const = 0;
  // Reads exactly size bytes at offset; fewer available is an error.
  virtual base::Error ReadAt(std::uint64_t offset, void* buf, size_t size) = 0;
};

// An archive read through an open file, which must outlive the source.
// Small reads (the headers) are served from two windows of the file, so a
// directory of many entries costs few system calls.
class FileSource final : public Source {
 public:
  explicit FileSource(platform::FileReader& file);
  std::uint64_t Size() const override;
  base::Error ReadAt(std::uint64_t offset, void* buf, size_t size) override;

 private:
  base::Error ReadExactly(std::uint64_t offset, std::uint8_t* buf, size_t size);

  static constexpr size_t kWindowSize = 16 * 1024;
  struct Window {
    std::vector<std::uint8_t> bytes;
    std::uint64_t offset = 0;
    size_t size = 0;
  };

  platform::FileReader& file_;
  Window windows_[2];
  int next_ = 0;  // the window the next refill uses
};

// An archive file on disk, opened for reading (a link is refused).
std::pair<std::unique_ptr<Source>, base::Error> OpenFileSource(const std::string& path);

// One central directory record.
struct Entry {
  std::string name;           // as stored: bytes, '/' separated
  std::uint16_t creator = 0;  // "version made by"
  std::uint16_t flags = 0;
  std::uint16_t method = 0;
  std::uint32_t crc32 = 0;
  std::uint64_t compressed_size = 0;
  std::uint64_t size = 0;
  std::uint64_t local_header_offset = 0;
  std::uint32_t external_attrs = 0;

  bool IsDir() const;
  // Permission bits to create the file with: the recorded Unix mode when the
  // archive was made on a Unix-like system, else 0644 (0444 for an MS-DOS
  // read-only entry); never more than 0755.
  int Mode() const;
};

class Reader {
 public:
  // Locates and checks the central directory. "zip: not a valid zip file"
  // when there is none or it does not fit the archive; "zip: NAME: overlaps
  // OTHER" when two entries share bytes of the archive.
  static std::pair<std::unique_ptr<Reader>, base::Error> Open(Source& source);

  // The next entry in directory order into *entry; false at the end.
  std::pair<bool, base::Error> Next(Entry* entry);

  // Streams the entry's uncompressed bytes to sink in pieces. Fails on an
  // unsupported method, damaged data, a size other than the recorded one or
  // a CRC-32 mismatch (the last pieces may already have reached the sink).
  using Sink = std::function<base::Error(std::span<const std::uint8_t>)>;
  base::Error Extract(const Entry& entry, const Sink& sink);

  // The sum of the entries' recorded sizes, which extraction holds each
  // entry to.
  std::uint64_t TotalSize() const { return total_size_; }

  explicit Reader(Source& source);

 private:
  struct Span {
    std::uint64_t start;
    std::uint64_t end;
    std::string name;
  };
  Span SpanOf(const Entry& entry);
  static base::Error CheckApart(std::vector<Span>& spans);

  // Where the central directory lies, as the end records give it: its
  // entries, size and offset, and the offset of the record after it (no
  // part of the directory lies at or past it).
  struct DirectoryBounds {
    std::uint64_t entries = 0;
    std::uint64_t size = 0;
    std::uint64_t offset = 0;
    std::uint64_t limit = 0;
  };
  base::Error FindDirectory();
  std::pair<DirectoryBounds, base::Error> ReadEndRecord();
  // Replaces saturated bounds with those of the ZIP64 end record when a
  // locator stands right before the end record.
  base::Error ReadZip64End(DirectoryBounds& b);
  base::Error Copy(const Entry& entry, std::uint64_t offset, const Sink& sink);
  base::Error Inflate(const Entry& entry, std::uint64_t offset, const Sink& sink);
  base::Error CheckDescriptor(const Entry& entry, std::uint64_t offset);

  Source& source_;
  std::uint64_t dir_offset_ = 0;
  std::uint64_t dir_end_ = 0;
  std::uint64_t entries_ = 0;  // as recorded
  bool zip64_ = false;
  std::uint64_t cursor_ = 0;
  std::uint64_t seen_ = 0;
  std::uint64_t total_size_ = 0;
  std::vector<std::uint8_t> in_;
  std::vector<std::uint8_t> out_;
};

}  // namespace unzip
