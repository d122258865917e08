// The local-file server: loopback HTTP on a random port, addresses carrying a secret token,
// answering byte ranges so the video element can seek. WebKitGTK's media player reads only
// http(s) and blob addresses, which is why this is not a custom URI scheme.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include "shell/byte_range.hpp"
#include "shell/gtk/runtime.hpp"

namespace mavrix::shell::gtk {

namespace {

constexpr std::size_t kChunkBytes = 256 * 1024;

// One response body being written, a chunk each time the previous one has gone out.
struct FileBody {
    int fd;
    std::uint64_t offset;
    std::uint64_t remaining;
};

void write_next_chunk(SoupServerMessage* msg, gpointer data) {
    auto* body = static_cast<FileBody*>(data);
    SoupMessageBody* out = soup_server_message_get_response_body(msg);
    if (body->remaining == 0 || body->fd < 0) {
        soup_message_body_complete(out);
        soup_server_message_unpause(msg);
        return;
    }
    std::vector<char> chunk(body->remaining < kChunkBytes ? body->remaining : kChunkBytes);
    ssize_t n;
    do {
        n = ::pread(body->fd, chunk.data(), chunk.size(), static_cast<off_t>(body->offset));
    } while (n < 0 && errno == EINTR);
    if (n <= 0) {
        // Read error, or the file shrank under us: the response ends short and the
        // client sees a truncated body rather than wrong bytes.
        body->remaining = 0;
        soup_message_body_complete(out);
    } else {
        soup_message_body_append(out, SOUP_MEMORY_COPY, chunk.data(), static_cast<gsize>(n));
        body->offset += static_cast<std::uint64_t>(n);
        body->remaining -= static_cast<std::uint64_t>(n);
    }
    soup_server_message_unpause(msg);
}

void free_body(SoupServerMessage*, gpointer data) {
    auto* body = static_cast<FileBody*>(data);
    if (body->fd >= 0) ::close(body->fd);
    delete body;
}

std::string media_type_of(const std::string& path) {
    gchar* guessed = g_content_type_guess(path.c_str(), nullptr, 0, nullptr);
    gchar* mime = guessed ? g_content_type_get_mime_type(guessed) : nullptr;
    std::string type = mime ? mime : "application/octet-stream";
    g_free(mime);
    g_free(guessed);
    return type;
}

void answer_text(SoupServerMessage* msg, guint status) {
    std::string text = std::to_string(status) + " " + soup_status_get_phrase(status) + "\n";
    soup_server_message_set_status(msg, status, nullptr);
    soup_server_message_set_response(msg, "text/plain", SOUP_MEMORY_COPY, text.data(), text.size());
}

void handle(SoupServer*, SoupServerMessage* msg, const char*, GHashTable*, gpointer data) {
    auto& rt = *static_cast<Runtime*>(data);
    SoupMessageHeaders* response_headers = soup_server_message_get_response_headers(msg);
    // Only the page reads these files; its fetch of a range asks first.
    std::string origin(kPageOrigin);
    soup_message_headers_append(response_headers, "Access-Control-Allow-Origin", origin.c_str());
    soup_message_headers_append(response_headers, "Access-Control-Expose-Headers", "Content-Range, Accept-Ranges");
    soup_message_headers_append(response_headers, "Cache-Control", "no-store");

    const char* method = soup_server_message_get_method(msg);
    if (method == SOUP_METHOD_OPTIONS) {
        soup_message_headers_append(response_headers, "Access-Control-Allow-Methods", "GET, HEAD");
        soup_message_headers_append(response_headers, "Access-Control-Allow-Headers", "Range");
        soup_server_message_set_status(msg, SOUP_STATUS_NO_CONTENT, nullptr);
        return;
    }
    if (method != SOUP_METHOD_GET && method != SOUP_METHOD_HEAD) {
        answer_text(msg, SOUP_STATUS_METHOD_NOT_ALLOWED);
        return;
    }

    auto path = path_from_request(g_uri_get_path(soup_server_message_get_uri(msg)), rt.file_token);
    auto resolved = path ? rt.grants.allowed_file(*path) : std::nullopt;
    if (!resolved) {
        answer_text(msg, SOUP_STATUS_FORBIDDEN);
        return;
    }
    int fd = ::open(resolved->c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    struct stat st {};
    if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        if (fd >= 0) ::close(fd);
        answer_text(msg, SOUP_STATUS_NOT_FOUND);
        return;
    }
    auto size = static_cast<std::uint64_t>(st.st_size);

    const char* range = soup_message_headers_get_one(soup_server_message_get_request_headers(msg), "Range");
    RangeAnswer answer = answer_range(range ? std::optional<std::string_view>(range) : std::nullopt, size);
    soup_message_headers_append(response_headers, "Accept-Ranges", "bytes");
    if (answer.kind == RangeAnswer::Kind::Unsatisfiable) {
        ::close(fd);
        soup_message_headers_append(response_headers, "Content-Range", content_range(answer, size).c_str());
        answer_text(msg, SOUP_STATUS_REQUESTED_RANGE_NOT_SATISFIABLE);
        return;
    }

    std::uint64_t first = 0;
    std::uint64_t length = size;
    if (answer.kind == RangeAnswer::Kind::Partial) {
        first = answer.first;
        length = answer.last - answer.first + 1;
        soup_message_headers_append(response_headers, "Content-Range", content_range(answer, size).c_str());
        soup_server_message_set_status(msg, SOUP_STATUS_PARTIAL_CONTENT, nullptr);
    } else {
        soup_server_message_set_status(msg, SOUP_STATUS_OK, nullptr);
    }
    std::string type = media_type_of(resolved->native());
    soup_message_headers_set_content_type(response_headers, type.c_str(), nullptr);
    soup_message_headers_set_content_length(response_headers, static_cast<goffset>(length));

    if (method == SOUP_METHOD_HEAD) {
        ::close(fd);
        return;
    }
    // Streamed: a chunk after the headers, then one after each chunk written.
    auto* body = new FileBody{fd, first, length};
    soup_message_body_set_accumulate(soup_server_message_get_response_body(msg), FALSE);
    g_signal_connect(msg, "wrote-headers", G_CALLBACK(write_next_chunk), body);
    g_signal_connect(msg, "wrote-chunk", G_CALLBACK(write_next_chunk), body);
    g_signal_connect(msg, "finished", G_CALLBACK(free_body), body);
}

}  // namespace

Result<void> start_local_file_server(Runtime& rt) {
    rt.file_token = new_access_token();
    rt.file_server = SOUP_SERVER(g_object_new(SOUP_TYPE_SERVER, nullptr));
    soup_server_add_handler(rt.file_server, nullptr, handle, &rt, nullptr);
    GError* error = nullptr;
    if (!soup_server_listen_local(rt.file_server, 0, SOUP_SERVER_LISTEN_IPV4_ONLY, &error)) {
        std::string text = error->message;
        g_error_free(error);
        return fail("impossibile avviare il server dei file locali: " + text);
    }
    GSList* uris = soup_server_get_uris(rt.file_server);
    int port = uris ? g_uri_get_port(static_cast<GUri*>(uris->data)) : -1;
    g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
    if (port <= 0) return fail("impossibile avviare il server dei file locali: porta sconosciuta");
    rt.file_url_prefix = "http://127.0.0.1:" + std::to_string(port) + "/" + rt.file_token + "/";
    return {};
}

}  // namespace mavrix::shell::gtk
