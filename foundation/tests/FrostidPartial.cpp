// A broken id generator for the tests: it lacks SetObjectID.
__attribute__((visibility("default"))) void SetSenderID(unsigned int) {}
__attribute__((visibility("default"))) unsigned long GetID() { return 42; }
