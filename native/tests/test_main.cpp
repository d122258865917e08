// The main of every native test program. The tests run with XDG folders of their own (data,
// configuration, cache, state), removed when the program ends: nothing a test writes through the
// product's user files, nor what a mavrix-cli it starts writes, reaches the user's real
// folders, and test programs never see each other's queue or settings. A test that needs
// other folders sets the variables itself. Under CTest (MAVRIX_TEST_CACHE_HOME set) the test
// processes of a run share one cache folder instead, so that each of them does not ask the
// staged ffmpeg again what it can do; every answer there is keyed by the binary it is about,
// and the tests of the cache itself point it at folders of their own.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>

#include "support/fixtures.hpp"

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    mavrix::test::TempDir home;
    for (auto [variable, folder] : {std::pair{"XDG_DATA_HOME", "data"}, std::pair{"XDG_CONFIG_HOME", "config"},
                                    std::pair{"XDG_CACHE_HOME", "cache"}, std::pair{"XDG_STATE_HOME", "state"}}) {
        std::filesystem::create_directory(home / folder);
        ::setenv(variable, (home / folder).c_str(), 1);
    }
    if (const char* shared = std::getenv("MAVRIX_TEST_CACHE_HOME"); shared && *shared) {
        std::filesystem::create_directories(shared);
        ::setenv("XDG_CACHE_HOME", shared, 1);
    }
    return RUN_ALL_TESTS();
}
