// The source of the targets that only compile a set of precompiled headers.
