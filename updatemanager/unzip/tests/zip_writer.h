// Builds small zip archives in memory for the tests, including the shapes
// and faults the reader must handle.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace ziptest {

struct Item {
  std::string name{};
  std::string data{};
  bool deflate = false;
  bool descriptor = false;  // CRC and sizes after the data, zero in the local header
  bool descriptor_signature = true;
  bool zip64 = false;  // sizes and offset in ZIP64 extra fields
  int unix_mode = -1;  // recorded with a Unix "made by" when >= 0
  std::uint32_t dos_attrs = 0;
  std::uint16_t method_override = 0xFFFF;  // recorded method, when set
  std::optional<std::uint32_t> crc{};      // recorded CRC-32 instead of the real one
  std::optional<std::uint64_t> size{};     // recorded uncompressed size instead of the real one
};

struct Options {
  bool zip64_end = false;  // ZIP64 end record and locator, saturated classic end record
  bool saturated_end = false;  // entry count and directory size saturated, no ZIP64 records
  std::string comment{};
};

std::string Build(const std::vector<Item>& items, const Options& options = {});

// Raw deflate of data (no header), as zip stores it.
std::string Deflate(const std::string& data);

// Deterministic content of the given length.
std::string Pattern(size_t size, unsigned seed = 1);

}  // namespace ziptest
