#pragma once
// The machine's processes as /proc shows them, for checks that a run left nothing behind.
#include <vector>

namespace qc_test {

struct ProcessEntry {
  char state = 0;  // 'Z' for a zombie
  long parent = 0;
  long group = 0;
};

// Every process whose stat could be read; ones that end meanwhile are skipped.
std::vector<ProcessEntry> processes();

}  // namespace qc_test
