// Linked exactly like moravel_qc, so the notices file can list the libraries the executable
// loads before the executable, which embeds that file, exists.
int main() { return 0; }
