/*
 * Maps a brand to its display text; a value outside the enumeration also gives "Generic PTP".
 */
#include "transport/transport.h"

namespace kiravo::transport {

std::string_view brand_text(Brand brand) {
    switch (brand) {
    case Brand::Canon: return "Canon";
    case Brand::Nikon: return "Nikon";
    case Brand::Sony: return "Sony";
    case Brand::Generic: return "Generic PTP";
    }
    return "Generic PTP";
}

}  // namespace kiravo::transport
