#pragma once
// The ten commands, the page's only way into the host.
#include <vector>

#include "commands/command_entry.hpp"

namespace moravel_qc {

const std::vector<Command>& command_table();

}  // namespace moravel_qc
