/*
 * Resolves ffmpeg and ffprobe to paths below the application's own directories and keeps the pair
 * in a cache shared under a lock. A lookup reads the cache first, then tries the roots in order,
 * and each root is tested at fixed places before its tree is walked. The warm-up functions go
 * through the same lookup, so a successful one fills the cache for later callers. The lock is held
 * just to copy the pair in or out, never during a disk search.
 */
#include "tools/tool_locator.hpp"

#include <sys/stat.h>

#include <utility>
#include <vector>

#include "host/text.hpp"
#include "tools/capabilities.hpp"

namespace fs = std::filesystem;

namespace mavrix {

namespace {

// An existing regular file, symbolic links followed; permissions are not checked.
bool is_match(const fs::path& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool is_real_directory(const fs::path& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The resource directory comes before the executable's. Either may be absent; with neither, the
// list is empty and the lookup ends in kToolsMissingText.
std::vector<fs::path> search_roots(const AppHandle& app) {
    std::vector<fs::path> roots;
    if (auto res = app.resource_dir()) roots.push_back(*res);
    if (auto exe = app.executable_dir()) roots.push_back(*exe);
    return roots;
}

std::optional<fs::path> find_in_roots(const std::vector<fs::path>& roots, const ToolNames& names) {
    for (const auto& root : roots)
        if (auto hit = find_tool_in_root(root, names)) return hit;
    return std::nullopt;
}

}  // namespace

// Each directory is tested for the names before its subfolders are stacked. With max_depth 6, a
// directory at depth 6 is still tested but no longer listed.
std::optional<fs::path> find_in_tree(const fs::path& start, const ToolNames& names, unsigned max_depth) {
    std::vector<std::pair<fs::path, unsigned>> stack{{start, 0}};
    while (!stack.empty()) {
        auto [dir, depth] = std::move(stack.back());
        stack.pop_back();
        for (const char* name : names) {
            fs::path candidate = dir / name;
            if (is_match(candidate)) return candidate;
        }
        if (depth >= max_depth) continue;
        // The error_code overloads keep an unreadable directory from throwing: its listing ends
        // and the walk goes on with the stack.
        std::error_code ec;
        fs::directory_iterator it(dir, ec), end;
        for (; !ec && it != end; it.increment(ec)) {
            std::error_code entry_ec;
            // is_directory follows symbolic links, so linked folders are walked too, and the depth
            // limit is what ends a cycle of links.
            if (it->is_directory(entry_ec) && !entry_ec) stack.emplace_back(it->path(), depth + 1);
        }
    }
    return std::nullopt;
}

std::optional<fs::path> find_tool_in_root(const fs::path& root, const ToolNames& names) {
    // The name outranks the place: "ffmpeg" in resources/ffmpeg wins over "ffmpeg.exe" directly in
    // the root.
    for (const char* name : names) {
        for (const fs::path& candidate : {root / name, root / "ffmpeg" / name, root / "resources" / "ffmpeg" / name})
            if (is_match(candidate)) return candidate;
    }
    fs::path tool_dir = root / "ffmpeg";
    if (is_real_directory(tool_dir))
        if (auto hit = find_in_tree(tool_dir, names, 6)) return hit;
    return find_in_tree(root, names, 10);
}

Result<ToolPaths> ensure_ffmpeg_tools(const AppHandle& app, ToolPathCache& tool_paths) {
    std::optional<ToolPaths> cached;
    bool cache_usable = true;
    {
        auto guard = tool_paths.lock();
        if (guard.damaged())
            cache_usable = false;  // read as empty, never written
        else
            cached = *guard;
    }
    auto store = [&](const ToolPaths& pair) {
        if (!cache_usable) return;
        auto guard = tool_paths.lock();
        // Checked again because another holder may have unwound since the first look.
        if (!guard.damaged()) *guard = pair;
    };

    auto roots = search_roots(app);
    if (cached) {
        // A cached pair without ffprobe is searched for again on each call, until one is found;
        // the ffmpeg path stays as cached.
        if (cached->ffprobe) return *cached;
        if (auto probe = find_in_roots(roots, kFfprobeNames)) {
            ToolPaths pair{cached->ffmpeg, path_to_text(*probe)};
            store(pair);
            return pair;
        }
        return *cached;
    }

    // The first root with an ffmpeg decides, and ffprobe is looked for in that same root. If it is
    // missing there, a later call that finds this pair cached searches all the roots for it.
    for (const auto& root : roots) {
        auto ffmpeg = find_tool_in_root(root, kFfmpegNames);
        if (!ffmpeg) continue;
        ToolPaths pair{path_to_text(*ffmpeg), std::nullopt};
        if (auto probe = find_tool_in_root(root, kFfprobeNames)) pair.ffprobe = path_to_text(*probe);
        store(pair);
        return pair;
    }
    return fail(kToolsMissingText);
}

void warm_up_capabilities(const AppHandle& app, ToolPathCache& tool_paths) {
    auto tools = ensure_ffmpeg_tools(app, tool_paths);
    if (!tools) return;
    (void)ffmpeg_capabilities(tools->ffmpeg);
}

void warm_up_ffprobe(const AppHandle& app, ToolPathCache& tool_paths) {
    auto tools = ensure_ffmpeg_tools(app, tool_paths);
    if (tools && tools->ffprobe) (void)run_and_capture_stdout(ProcessCommand{*tools->ffprobe, {"-version"}});
}

void warm_up_tools(const AppHandle& app, ToolPathCache& tool_paths) {
    warm_up_capabilities(app, tool_paths);
    warm_up_ffprobe(app, tool_paths);
}

}  // namespace mavrix
