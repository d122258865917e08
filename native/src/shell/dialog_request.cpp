/*
 * Turns loosely typed JSON options into a DialogRequest, checking the type of each member it reads
 * before taking the value. The first bad member ends the reading with a failure, so a caller gets
 * a complete request or an error, not a half-filled record. Filters are read by a function of
 * their own, which passes each extension through extension_glob.
 */
#include "shell/dialog_request.hpp"

#include "host/command_args.hpp"
#include "host/path_text.hpp"

namespace mavrix::shell {

namespace {

Failure wrong_type(std::string_view member, const char* expected, const Json& v) {
    return fail("opzione della finestra di dialogo non valida: \"" + std::string(member) + "\" deve essere " +
                expected + ", non " + json_type_name(v));
}

// Reads an optional member: absent or null keeps the default.
template <class T>
Result<void> read_member(const Json& options, std::string_view name, bool (Json::*is)() const noexcept,
                         const char* expected, T& out) {
    // The type test, passed in as a member pointer, runs before get, so a mismatch becomes a
    // Failure and out keeps its earlier value.
    auto it = options.find(std::string(name));
    if (it == options.end() || it->is_null()) return {};
    if (!((*it).*is)()) return wrong_type(name, expected, *it);
    out = it->template get<T>();
    return {};
}

Result<std::vector<FileFilter>> read_filters(const Json& options) {
    std::vector<FileFilter> filters;
    auto it = options.find("filters");
    if (it == options.end() || it->is_null()) return filters;
    if (!it->is_array()) return wrong_type("filters", "una lista", *it);
    for (const auto& entry : *it) {
        if (!entry.is_object()) return wrong_type("filters[]", "un oggetto", entry);
        FileFilter filter;
        if (auto r = read_member(entry, "name", &Json::is_string, "un testo", filter.name); !r) return fail(r.error());
        // A filter without extensions is still kept, with an empty pattern list.
        auto ext = entry.find("extensions");
        if (ext != entry.end() && !ext->is_null()) {
            if (!ext->is_array()) return wrong_type("extensions", "una lista", *ext);
            for (const auto& e : *ext) {
                if (!e.is_string()) return wrong_type("extensions[]", "un testo", e);
                filter.patterns.push_back(extension_glob(e.get<std::string>()));
            }
        }
        filters.push_back(std::move(filter));
    }
    return filters;
}

}  // namespace

Result<DialogRequest> read_dialog_request(DialogRequest::Mode mode, const Json& options) {
    DialogRequest request;
    request.mode = mode;
    // Null options leave the defaults in place, but the mode must already be set by then.
    if (options.is_null()) return request;
    if (!options.is_object()) return wrong_type("options", "un oggetto", options);

    if (auto r = read_member(options, "title", &Json::is_string, "un testo", request.title); !r) return fail(r.error());
    // A save request skips these two members altogether, so even a wrongly typed "multiple" is not
    // an error there.
    if (mode == DialogRequest::Mode::Open) {
        if (auto r = read_member(options, "multiple", &Json::is_boolean, "vero o falso", request.multiple); !r)
            return fail(r.error());
        if (auto r = read_member(options, "directory", &Json::is_boolean, "vero o falso", request.directory); !r)
            return fail(r.error());
    }
    std::string default_path;
    if (auto r = read_member(options, "defaultPath", &Json::is_string, "un testo", default_path); !r)
        return fail(r.error());
    // An empty text counts as no default path and leaves the optional unset.
    if (!default_path.empty()) {
        auto bytes = path_from_json_text(default_path);
        if (!bytes) return fail("defaultPath: " + bytes.error());
        request.default_path = std::move(bytes).value();
    }

    auto filters = read_filters(options);
    if (!filters) return fail(filters.error());
    request.filters = std::move(*filters);
    return request;
}

std::string extension_glob(std::string_view extension) {
    // One leading dot is dropped first, so ".mp4" and "mp4" give the same glob, and ".", ".*" and
    // "" all end as "*".
    if (!extension.empty() && extension.front() == '.') extension.remove_prefix(1);
    if (extension == "*" || extension.empty()) return "*";
    std::string glob = "*.";
    // Only ASCII letters get a two-letter set; digits, inner dots and the bytes of other
    // characters pass through as they are, so "tar.gz" becomes "*.[tT][aA][rR].[gG][zZ]".
    for (char c : extension) {
        char lower = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
        char upper = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
        if (lower != upper) {
            glob += '[';
            glob += lower;
            glob += upper;
            glob += ']';
        } else if (c == '*' || c == '?' || c == '[' || c == ']' || c == '\\') {
            glob += '[';  // a glob character stands for itself
            glob += c;
            glob += ']';
        } else {
            glob += c;
        }
    }
    return glob;
}

}  // namespace mavrix::shell
