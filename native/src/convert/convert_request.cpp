#include "convert/convert_request.hpp"

namespace mavrix {

// Placeholder until the conversion engine lands.
Result<ConvertRequest> decode_convert_request(const Json&) { return fail("decodifica non ancora disponibile"); }

}  // namespace mavrix
