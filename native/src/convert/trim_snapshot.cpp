#include "convert/trim_snapshot.hpp"

namespace mavrix {

// Placeholder until the snapshot lands.
Result<std::string> trim_snapshot(const AppHandle&, ConversionState&, const std::string&, double) {
    return fail("trim_snapshot non ancora disponibile");
}

}  // namespace mavrix
