#include "convert/running/conversion_state.hpp"

#include <cstdio>
#include <cstdlib>

namespace mavrix {

ConversionState& conversion_state(AppHandle& app) {
    auto* state = app.service<ConversionState>();
    if (!state) {
        // A host without one cannot run a command at all: a fault of the build, not of the input.
        std::fputs("applicazione senza stato di conversione\n", stderr);
        std::abort();
    }
    return *state;
}

}  // namespace mavrix
