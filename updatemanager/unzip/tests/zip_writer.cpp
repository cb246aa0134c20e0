/*
 * Builds zip archives in memory for the tests. Build writes each Item as a local header, name,
 * optional ZIP64 extra field, a stored or deflated body and an optional data descriptor. It also
 * gathers the item's central record in a second string. After the items it appends that directory,
 * the ZIP64 end record and locator when asked, then the classic end record. Overrides for CRC,
 * size and method let tests record wrong values. The Put helpers write little-endian integers.
 */
#include "updatemanager/unzip/tests/zip_writer.h"

#include <zlib.h>

#include <stdexcept>

namespace ziptest {
namespace {

// Takes 64-bit values so callers can pass sizes without casts; only the low 16 bits are kept, so
// 0x12345 writes 45 23.
void Put16(std::string& out, std::uint64_t v) {
  out.push_back(static_cast<char>(v & 0xFF));
  out.push_back(static_cast<char>((v >> 8) & 0xFF));
}
void Put32(std::string& out, std::uint64_t v) {
  Put16(out, v & 0xFFFF);
  Put16(out, (v >> 16) & 0xFFFF);
}
void Put64(std::string& out, std::uint64_t v) {
  Put32(out, v & 0xFFFFFFFF);
  Put32(out, v >> 32);
}

}  // namespace

std::string Deflate(const std::string& data) {
  z_stream zs{};
  // Negative window bits ask zlib for raw deflate, with no zlib header or trailer, as zip stores
  // it.
  if (deflateInit2(&zs, 6, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
    throw std::runtime_error("deflateInit2");
  // deflateBound gives room for the whole output, so the single Z_FINISH call can complete; any
  // result but Z_STREAM_END throws.
  std::string out(deflateBound(&zs, data.size()), '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  zs.avail_in = static_cast<uInt>(data.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  const int rc = deflate(&zs, Z_FINISH);
  out.resize(zs.total_out);
  deflateEnd(&zs);
  if (rc != Z_STREAM_END) throw std::runtime_error("deflate");
  return out;
}

std::string Pattern(size_t size, unsigned seed) {
  std::string s(size, '\0');
  // The seed is mixed into the starting state, so seed 0 starts at 1 and different seeds give
  // different noise.
  std::uint32_t x = seed * 2654435761u + 1;
  for (size_t i = 0; i < size; ++i) {
    // Mostly text-like so deflate has something to do, with some noise.
    x = x * 1103515245u + 12345u;
    // Every seventh byte takes the state's top byte as noise; the others repeat one letter for 13
    // bytes, so positions 13 to 25 hold 'b' except 14 and 21.
    s[i] = (i % 7 == 0) ? static_cast<char>(x >> 24) : static_cast<char>('a' + (i / 13) % 26);
  }
  return s;
}

std::string Build(const std::vector<Item>& items, const Options& options) {
  std::string out, dir;
  for (const Item& it : items) {
    const std::string body = it.deflate ? Deflate(it.data) : it.data;
    const std::uint32_t real_crc = static_cast<std::uint32_t>(
        crc32(0, reinterpret_cast<const Bytef*>(it.data.data()), static_cast<uInt>(it.data.size())));
    const std::uint32_t crc = it.crc.value_or(real_crc);
    // Only the uncompressed size can be overridden; csize is always the real body length.
    const std::uint64_t usize = it.size.value_or(it.data.size());
    const std::uint64_t csize = body.size();
    // 0xFFFF in method_override means unset, giving 8 for deflate and 0 for stored.
    const std::uint16_t method = it.method_override != 0xFFFF ? it.method_override : (it.deflate ? 8 : 0);
    // 0x0800 marks the name as UTF-8 on every item; 0x0008 announces a data descriptor.
    const std::uint16_t flags = (it.descriptor ? 0x0008 : 0) | 0x0800;
    const std::uint64_t offset = out.size();

    std::string local_extra, central_extra;
    // The local extra (tag 1) holds 16 bytes of sizes, zero when a descriptor follows; the central
    // extra holds 24 bytes, adding the offset.
    if (it.zip64) {
      Put16(local_extra, 0x0001);
      Put16(local_extra, 16);
      Put64(local_extra, it.descriptor ? 0 : usize);
      Put64(local_extra, it.descriptor ? 0 : csize);
      Put16(central_extra, 0x0001);
      Put16(central_extra, 24);
      Put64(central_extra, usize);
      Put64(central_extra, csize);
      Put64(central_extra, offset);
    }
    // ZIP64 items record 0xFFFFFFFF in 32-bit fields, sending the reader to the extra field.
    const auto field32 = [&](std::uint64_t v) { return it.zip64 ? 0xFFFFFFFFu : static_cast<std::uint32_t>(v); };

    Put32(out, 0x04034b50);
    Put16(out, it.zip64 ? 45 : 20);
    Put16(out, flags);
    Put16(out, method);
    Put32(out, 0);  // time and date
    Put32(out, it.descriptor ? 0 : crc);
    // With a descriptor and no ZIP64, the sizes are zero here; ZIP64 items keep the 0xFFFFFFFF
    // markers.
    Put32(out, it.descriptor && !it.zip64 ? 0 : field32(csize));
    Put32(out, it.descriptor && !it.zip64 ? 0 : field32(usize));
    Put16(out, it.name.size());
    Put16(out, local_extra.size());
    out += it.name + local_extra + body;
    if (it.descriptor) {
      if (it.descriptor_signature) Put32(out, 0x08074b50);
      Put32(out, crc);
      // ZIP64 descriptors carry 8-byte sizes, the others 4-byte sizes.
      if (it.zip64) {
        Put64(out, csize);
        Put64(out, usize);
      } else {
        Put32(out, csize);
        Put32(out, usize);
      }
    }

    const bool unix_made = it.unix_mode >= 0;
    Put32(dir, 0x02014b50);
    Put16(dir, (unix_made ? 3 << 8 : 0) | (it.zip64 ? 45 : 20));
    Put16(dir, it.zip64 ? 45 : 20);
    Put16(dir, flags);
    Put16(dir, method);
    Put32(dir, 0);
    Put32(dir, crc);
    Put32(dir, field32(csize));
    Put32(dir, field32(usize));
    Put16(dir, it.name.size());
    Put16(dir, central_extra.size());
    Put16(dir, 0);  // comment
    Put16(dir, 0);  // disk
    Put16(dir, 0);  // internal attributes
    // The Unix mode fills the top 16 bits and the DOS attributes the low bits, so 0100755 is
    // recorded shifted left by 16.
    Put32(dir, (unix_made ? static_cast<std::uint32_t>(it.unix_mode) << 16 : 0) | it.dos_attrs);
    Put32(dir, field32(offset));
    dir += it.name + central_extra;
  }

  const std::uint64_t dir_offset = out.size();
  out += dir;
  if (options.zip64_end) {
    const std::uint64_t end64 = out.size();
    Put32(out, 0x06064b50);
    // 44 is the size of the ZIP64 end record after this field; the locator that follows points
    // back at end64.
    Put64(out, 44);
    Put16(out, 45);
    Put16(out, 45);
    Put32(out, 0);
    Put32(out, 0);
    Put64(out, items.size());
    Put64(out, items.size());
    Put64(out, dir.size());
    Put64(out, dir_offset);
    Put32(out, 0x07064b50);
    Put32(out, 0);
    Put64(out, end64);
    Put32(out, 1);
  }
  Put32(out, 0x06054b50);
  Put16(out, 0);
  Put16(out, 0);
  // zip64_end also saturates count and size, but only zip64_end saturates the offset;
  // saturated_end keeps the real directory offset.
  const bool saturated = options.zip64_end || options.saturated_end;
  Put16(out, saturated ? 0xFFFF : items.size());
  Put16(out, saturated ? 0xFFFF : items.size());
  Put32(out, saturated ? 0xFFFFFFFF : dir.size());
  Put32(out, options.zip64_end ? 0xFFFFFFFF : dir_offset);
  Put16(out, options.comment.size());
  out += options.comment;
  return out;
}

}  // namespace ziptest
