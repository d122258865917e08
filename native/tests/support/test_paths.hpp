// Folders and files of this tree and of its build that tests read. They live in one generated
// source file rather than in compile definitions: a definition holding a path would make every
// test object depend on where the clone lies, and another clone could not reuse it.
#pragma once

namespace mavrix::test {

extern const char* const kTestDataDir;   // native/tests/data
extern const char* const kPageManifest;  // the page set the build compiled in ("" without the shell)
extern const char* const kPageList;      // the page set as listed ("" without the shell)
extern const char* const kPageDir;       // the folder the page is taken from ("" without the shell)

}  // namespace mavrix::test
