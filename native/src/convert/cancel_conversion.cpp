#include "convert/cancel_conversion.hpp"

namespace mavrix {

// Placeholder until the conversion engine lands.
Result<void> cancel_conversion(ConversionState&) { return {}; }

}  // namespace mavrix
