// The local-file server of the window: loopback HTTP on a random port, addresses carrying a
// secret token. WebKitGTK's media player reads only http(s) and blob addresses, which is why
// this is not a custom URI scheme.
#include "shell/file_server.hpp"
#include "shell/gtk/runtime.hpp"

namespace mavrix::shell::gtk {

Result<void> start_local_file_server(Runtime& rt) {
    auto server = LocalFileServer::start(rt.grants, new_access_token());
    if (!server) return fail(server.error());
    rt.file_server = std::move(server).value();
    rt.file_url_prefix = rt.file_server->url_prefix();
    return {};
}

}  // namespace mavrix::shell::gtk
