// A tiny library that the module tests load by a Windows-style name.
extern "C" int tq500test_answer() { return MODULE_FIXTURE_ANSWER; }
