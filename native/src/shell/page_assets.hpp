#pragma once
// The page set compiled into the executable: each file Brotli-compressed under the
// exact path the page requests it by.
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "host/result.hpp"

namespace mavrix::shell {

struct PageFile {
    std::string_view key;            // "/index.html"
    const unsigned char* data;       // Brotli stream
    std::size_t compressed_size;
    std::size_t size;                // bytes after decompression
};

// Filled by the build (asset_packer).
extern const PageFile kPageFiles[];
extern const std::size_t kPageFileCount;

std::span<const PageFile> page_files();

// The entry whose key equals the path exactly.
const PageFile* find_page_file(std::string_view path);

Result<std::string> decompress(const PageFile& file);

// The media type sent for a file, from its extension.
std::string_view media_type_for(std::string_view path);

}  // namespace mavrix::shell
