// Prints a file's fingerprint the way sha256sum prints a digest: "<hex>  <path>".
#include <atomic>
#include <cstdio>

#include "fingerprint.hpp"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: moravel_qc_fingerprint FILE\n");
    return 2;
  }
  std::atomic<bool> cancel{false};
  const auto digest = moravel_qc::fingerprint(argv[1], cancel, [](double) {});
  if (!digest) {
    std::fprintf(stderr, "%s\n", digest.error().c_str());
    return 1;
  }
  std::printf("%s  %s\n", (*digest)->c_str(), argv[1]);
  return 0;
}
