/*
 * Passes each task to the default main context. The task is moved to the heap, run once by
 * run_task, and then freed by delete_task.
 */
#include "shell/main_thread.hpp"

#include <glib.h>

namespace moravel_qc {

namespace {

using Task = std::function<void()>;

gboolean run_task(gpointer task) {
  (*static_cast<Task*>(task))();
  return G_SOURCE_REMOVE;
}

void delete_task(gpointer task) { delete static_cast<Task*>(task); }

}  // namespace

void run_on_main(std::function<void()> task) {
  g_main_context_invoke_full(nullptr, G_PRIORITY_DEFAULT, run_task, new Task(std::move(task)), delete_task);
}

}  // namespace moravel_qc
