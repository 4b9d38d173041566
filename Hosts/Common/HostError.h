#pragma once
// The failure a host reports to its user: one complete line of text. The host library throws it
// with the whole message (what was being done, by which unit, and the status by name).

#include <stdexcept>
#include <string>

namespace Zelt::Hosts {

class HostError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

} // namespace Zelt::Hosts
