#pragma once
// The application library's entry: assembles the desktop shell and runs it.

namespace mavrix {

// Registers the shared state, the start-up hook, the dialog and link facilities and the
// command dispatcher, builds the compiled-in configuration and runs the window until it
// closes. Returns the process exit status. argv may carry "--automation" (WebKitWebDriver)
// and one video path, which the page receives as a drop on the window.
int run(int argc, char** argv);

}  // namespace mavrix
