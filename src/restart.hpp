#pragma once
// Process restart: the installed executable replaces this process, with the same arguments.
#include <string>
#include <vector>

#include "qc_engine/result.hpp"

namespace moravel_qc {

// Reads which executable this is; call once at start, before anything could replace it.
void remember_executable(int argc, char** argv);

// The installed program this process was started from.
const std::string& installed_executable();

// Returns only when the new program could not be started.
qc_engine::Status restart_process();

}  // namespace moravel_qc
