/*
 * Opens a real ptp::Ptp over a ScriptedTransport, after making sure the script can answer the
 * opening calls.
 */
#include "scripted_ptp.h"

#include <stdexcept>

namespace kiravo::testing {

ptp::Ptp open_scripted_ptp(const std::shared_ptr<TransportScript>& script, const ptp::DeviceInfo& info) {
    // on() appends, so older replies would be answered before `info`. A handler for this operation
    // would still win over it.
    script->replies.erase(ptp::op::GetDeviceInfo);
    script->on(ptp::op::GetDeviceInfo, ScriptedReply{ptp::rc::OK, {}, info.encode()});
    // An answer the test has already set for OpenSession is kept, so a refused opening can be
    // scripted; it ends in the throw below.
    if (!script->replies.count(ptp::op::OpenSession) && !script->handlers.count(ptp::op::OpenSession))
        script->on(ptp::op::OpenSession, ScriptedReply{});
    auto opened = ptp::Ptp::open(std::make_unique<ScriptedTransport>(script));
    if (!opened.ok()) throw std::runtime_error("scripted session did not open: " + opened.error().display());
    script->sent.clear();
    return std::move(opened).value();
}

ptp::DeviceInfo device_info_with(std::vector<uint16_t> ops, std::vector<uint16_t> props, uint32_t vendor_extension) {
    ptp::DeviceInfo info;
    info.standard_version = 100;
    info.vendor_extension_id = vendor_extension;
    info.operations_supported = std::move(ops);
    info.device_properties_supported = std::move(props);
    info.manufacturer = "Test";
    info.model = "Camera";
    info.serial_number = "0001";
    return info;
}

}  // namespace kiravo::testing
