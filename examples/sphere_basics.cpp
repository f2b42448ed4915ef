// Placeholder, replaced by the real example.
int main() { return 0; }
