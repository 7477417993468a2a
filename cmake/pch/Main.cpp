// The source of the test programs' precompiled-header targets: an executable compiled with
// exactly the flags of a test program, so that the test programs can reuse its headers.
int main() { return 0; }
