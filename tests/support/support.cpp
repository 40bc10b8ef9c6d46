// Fixture writers for the suites live beside this file.
