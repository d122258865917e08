#include "probe/probe_media.hpp"

namespace mavrix {

// Placeholder until the media inspection lands.
Result<ProbeResult> probe_media(const AppHandle&, ConversionState&, const std::string&) {
    return fail("probe_media non ancora disponibile");
}

}  // namespace mavrix
