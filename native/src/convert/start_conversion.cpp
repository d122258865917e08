#include "convert/start_conversion.hpp"

namespace mavrix {

// Placeholder until the conversion engine lands.
Result<void> start_conversion(const AppPtr&, const ConvertRequest&) {
    return fail("start_conversion non ancora disponibile");
}

}  // namespace mavrix
