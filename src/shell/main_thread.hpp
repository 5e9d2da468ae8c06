#pragma once
// Hands work to the GTK main loop from any thread.
#include <functional>

namespace moravel_qc {

// Runs task on the main thread: at once when called there, otherwise queued in order.
void run_on_main(std::function<void()> task);

}  // namespace moravel_qc
