// Extraction of an upgrade package into a folder, refusing any entry whose
// path would land outside it.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "build_settings.h"
#include "common/base/error.h"
#include "updatemanager/unzip/zip_reader.h"

namespace unzip {

// Extracts the archive src into destination, in archive order, and returns
// the path formed for each entry (destination joined with the entry's name,
// cleaned; directory entries included). On failure the list holds the paths
// formed before it, and what was written stays on disk. An entry that
// resolves outside destination, or to destination itself, stops the
// extraction with "PATH is an illegal filepath". An archive whose entries
// together hold more than maxBytes is refused before anything is written.
std::pair<std::vector<std::string>, base::Error> Unzip(const std::string& src, const std::string& destination,
                                                       std::uint64_t maxBytes = settings::kMaxExtractedBytes);

// The same over an archive already open as a source.
std::pair<std::vector<std::string>, base::Error> UnzipFrom(Source& source, const std::string& destination,
                                                           std::uint64_t maxBytes = settings::kMaxExtractedBytes);

}  // namespace unzip
