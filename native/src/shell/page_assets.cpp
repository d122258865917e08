/*
 * Looks up compiled-in page files by key, unpacks them and picks their media type. Lookup and type
 * both work from the path text alone, and decompress takes the entry that the lookup found.
 */
#include "shell/page_assets.hpp"

#include <brotli/decode.h>

#include <utility>

namespace mavrix::shell {

namespace {

// Extension -> media type for the page's own files. Module scripts are refused unless
// served as JavaScript, fonts load either way.
constexpr std::pair<std::string_view, std::string_view> kMediaTypes[] = {
    {".html", "text/html"},        {".js", "text/javascript"}, {".mjs", "text/javascript"},
    {".css", "text/css"},          {".json", "application/json"}, {".png", "image/png"},
    {".jpg", "image/jpeg"},        {".jpeg", "image/jpeg"},     {".svg", "image/svg+xml"},
    {".ico", "image/x-icon"},      {".woff2", "font/woff2"},    {".woff", "font/woff"},
    {".scss", "text/x-scss"},      {".txt", "text/plain"},
};
constexpr std::string_view kDefaultMediaType = "application/octet-stream";

// Only text is lowered, so the table's extensions must stay in lower case.
bool ends_with_ignoring_case(std::string_view text, std::string_view suffix) {
    if (text.size() < suffix.size()) return false;
    text.remove_prefix(text.size() - suffix.size());
    for (std::size_t i = 0; i < suffix.size(); ++i) {
        char c = text[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != suffix[i]) return false;
    }
    return true;
}

}  // namespace

std::span<const PageFile> page_files() { return {kPageFiles, kPageFileCount}; }

const PageFile* find_page_file(std::string_view path) {
    // The pointer leads into the static table, so it stays valid for the whole run and must not be
    // freed.
    for (const auto& file : page_files())
        if (file.key == path) return &file;
    return nullptr;
}

Result<std::string> decompress(const PageFile& file) {
    std::string out(file.size, '\0');
    // Goes in as the room available and comes back as the bytes produced. A stream longer than
    // size makes the decoder fail; a shorter one succeeds, and only the comparison with file.size
    // catches it.
    std::size_t written = out.size();
    auto status = BrotliDecoderDecompress(file.compressed_size, file.data, &written,
                                          reinterpret_cast<uint8_t*>(out.data()));
    if (status != BROTLI_DECODER_RESULT_SUCCESS || written != file.size)
        return fail("compiled-in page file " + std::string(file.key) + " does not decompress");
    return out;
}

std::string_view media_type_for(std::string_view path) {
    // No extension in the table is the ending of another (".mjs" does not end in ".js"), so the
    // order of entries does not matter.
    for (const auto& [extension, type] : kMediaTypes)
        if (ends_with_ignoring_case(path, extension)) return type;
    return kDefaultMediaType;
}

}  // namespace mavrix::shell
